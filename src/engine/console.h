// The console lines of the engine and the front end: one line at a time,
// the reports that end a run, each a few whole lines, and the report of
// the files a run left behind.
#ifndef TOLVEX_ENGINE_CONSOLE_H
#define TOLVEX_ENGINE_CONSOLE_H

#include <string>
#include <vector>

#include "engine/end.h"

namespace tolvex {

// Writes one console line and flushes it, so that the user sees each step
// before the next one begins. A line the console refused (a write error)
// does not keep the next ones from being written.
void PrintLine(const std::string& text);

// The report of what ended a run (`end`, not End::kNone): what happened,
// at `path` (a file, or a folder), the system's own words for it on a line
// of their own where it gave any (`reason`), and what the user may do.
void PrintEndReport(End end, const std::string& path, const std::string& reason = "");

// The empty line and the line of a picture that is there already.
void PrintSkipped();

// A file a run left behind: the line that said why, with its whole path,
// and the system's own words where it gave any.
struct LeftBehind {
  std::string line;  // "unable to read file /media/card/DCIM/100CANON/IMG_0200.JPG"
  std::string reason;
};

// The report of the files a run left behind, after its count: each one,
// how many there are, and what to do.
void PrintLeftBehind(const std::vector<LeftBehind>& files);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_CONSOLE_H
