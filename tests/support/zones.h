// The zones the tests run in, as POSIX TZ rules: the unit tests switch to
// them, the end-to-end tests run the program in them.
#ifndef TOLVEX_TESTS_SUPPORT_ZONES_H
#define TOLVEX_TESTS_SUPPORT_ZONES_H

inline constexpr char kUtc[] = "UTC0";
inline constexpr char kBerlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";

#endif  // TOLVEX_TESTS_SUPPORT_ZONES_H
