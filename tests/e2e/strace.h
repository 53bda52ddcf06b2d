// The program run under strace, which injects faults into its system calls
// and holds them back; and the two ways of making a copy that strace can
// make the program take.
#ifndef TOLVEX_TESTS_E2E_STRACE_H
#define TOLVEX_TESTS_E2E_STRACE_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// strace, quiet, following children, tracing `trace` on `paths` only (all
// paths when none), with each of `injections` (`read:error=EIO`, ...). What
// it traced goes to `log`, or nowhere when that is empty.
std::vector<std::string> Strace(const std::vector<std::string>& paths, const std::string& trace,
                                const std::vector<std::string>& injections,
                                const std::string& log = "");

// How many calls of `call` strace's `log` shows with a fault injected: the
// proof that a case's fault really happened.
int InjectedIn(const std::string& log, const std::string& call);
// How many calls of `call` it shows at all.
int CalledIn(const std::string& log, const std::string& call);

// How a copy in the making is kept from its name: as a file with no name
// (Linux's O_TMPFILE), or, where the file system cannot make one, under a
// hidden temporary name. strace refuses the first unnamed file to get the
// second: the program then keeps to temporary names for the rest of the run.
struct Mechanism {
  const char* name;
  std::vector<std::string> paths;  // for strace -P
  std::string trace;
  std::vector<std::string> injections;
};
extern const Mechanism kMechanisms[2];
// The program run under strace as `mechanism` needs, with `more` of
// everything, logging to `log`; no strace at all for the unnamed file with
// nothing more.
std::vector<std::string> Under(const Mechanism& mechanism, const std::vector<std::string>& paths,
                               const std::string& trace, const std::vector<std::string>& injections,
                               const std::string& log = "");
inline void PrintTo(const Mechanism& mechanism, std::ostream* out) { *out << mechanism.name; }

#endif  // TOLVEX_TESTS_E2E_STRACE_H
