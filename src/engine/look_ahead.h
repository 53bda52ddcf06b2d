// The pictures the run comes to next, and the files under their names,
// asked of the disks ahead of the run by a helper thread while a rerun
// compares: the run itself reads a picture and then its copy, each read
// waiting on its disk; asked ahead, both disks read at once and the run
// finds the bytes in memory. Only a request: what the helper asks for
// changes nothing the run reads, decides or prints.
#ifndef TOLVEX_ENGINE_LOOK_AHEAD_H
#define TOLVEX_ENGINE_LOOK_AHEAD_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>

#include "engine/guarded.h"
#include "engine/helper.h"
#include "platform/platform.h"

namespace tolvex {

// How much of each file is asked for ahead: all of a picture of most
// cameras; past it, the system's own read-ahead of a file read in order
// keeps its disk busy.
constexpr std::uint64_t kAheadBytes = std::uint64_t{1} << 20;

// What the run and the helper share, each touching it only under the
// guard: the files still to be asked for, in the order the run comes to
// them.
struct AheadShare {
  Guard guard;
  std::condition_variable_any changed;
  std::deque<std::string> paths TOLVEX_GUARDED_BY(guard);
  bool stop TOLVEX_GUARDED_BY(guard) = false;  // the helper is to end
};

// The helper, started the first time it is asked for anything; stopped
// and joined when the run lets it go. Where no thread can be had, or the
// system has nothing to ask with, nothing is asked ahead. All but the
// share is the run's alone.
using LookAhead = HelperOwner<AheadShare>;

// Has the helper ask the system for the first kAheadBytes of the file at
// `path`, after what it was asked for before.
void AskAhead(LookAhead* ahead, std::string path);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_LOOK_AHEAD_H
