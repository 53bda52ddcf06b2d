// The program run with its output on a pseudo-terminal, as a user at a
// terminal sees it: stdout, stderr or both go to one terminal of 80
// columns, the rest to pipes or files as the options say; and the screen
// that the terminal's bytes leave.
#ifndef TOLVEX_TESTS_E2E_TERMINAL_H
#define TOLVEX_TESTS_E2E_TERMINAL_H

#include <functional>
#include <string>
#include <vector>

#include "child.h"

// Whether the system gives a pseudo-terminal (a container without
// /dev/pts gives none); a case that needs one skips without it.
bool HaveTerminal();

// Which of the program's streams go to the terminal.
enum class OnTerminal { kOutput, kErrors, kBoth };

struct TerminalRun {
  RunResult result;    // what went to pipes (or files) and how it ended
  std::string bytes;   // everything the terminal was given
  std::string device;  // the terminal's path (/dev/pts/N), for strace -P
};

// The terminal is made before the program starts: `prepare` may add to the
// options what needs its path (strace -P /dev/pts/N).
TerminalRun RunOnTerminal(
    const std::string& folder, const std::vector<std::string>& arguments, RunOptions options,
    OnTerminal streams,
    const std::function<void(const std::string& device, RunOptions*)>& prepare = nullptr);

// The screen that `bytes` leave on a terminal of `columns`: a carriage
// return goes back to the row's start, a line feed down a row, a character
// past the last column onto the next row; of the escape sequences, those
// Wine's console writes with (the cursor hidden and shown, moved forward
// or back on its row, the row erased from it on). Each row as a line, its
// trailing blanks dropped; the cursor's row, when it holds nothing, adds no
// line. Any other control byte shows as itself, where a terminal would act
// on it. `rowsSeen`, when given, gets what the cursor's row held at each
// carriage return and line feed: every line drawn, also those erased since.
std::string ScreenOf(const std::string& bytes, std::vector<std::string>* rowsSeen = nullptr,
                     int columns = 80);

// `bytes` without the notes Wine itself writes to standard error (lines
// that begin "wine: ", such as that a drive's volume label cannot be read),
// which are no output of the program's.
std::string WithoutWinesNotes(const std::string& bytes);

// The first byte of `bytes` below 0x20 or 0x7F that is neither a carriage
// return nor a line feed, as its number; -1 when there is none.
int FirstControlByte(const std::string& bytes);

#endif  // TOLVEX_TESTS_E2E_TERMINAL_H
