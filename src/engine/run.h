// What a copy run holds from its first entry to its end, in one place: the
// run's steps (copy_run.cpp) and the naming of the batch's copies
// (naming.h) are each handed the run, and nothing else of it.
#ifndef TOLVEX_ENGINE_RUN_H
#define TOLVEX_ENGINE_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/batch.h"
#include "engine/end.h"
#include "engine/engine.h"
#include "engine/name_choice.h"
#include "engine/transfer.h"

namespace tolvex {

struct Run {
  const RunSettings* settings = nullptr;
  TransferBuffer buffer;  // the run's one buffer
  SecondNames known;      // what the run knows of the names of the seconds it met
  Batch batch;            // the copies written in full, waiting for their names
  long long named = 0;    // copies that got their names
  // The files a skip relied on since they were last made durable: this very
  // picture under the name, whoever put it there.
  std::vector<std::string> relied;
  long long there = 0;    // pictures found in the destination already
  std::vector<LeftBehind> leftBehind;  // the files given up on, not in the destination
  // The last picture taken up was found under its name already, and was
  // small: the run is most likely a rerun over a camera's pictures, whose
  // time goes to waiting on each file's first reads, and asks the disks
  // ahead for what it compares next (look_ahead.h).
  bool readsAhead = false;
  std::uint64_t largest = 0;      // the largest file the destination holds
  End end = End::kNone;
  std::string endPath;    // the file (or folder) the report names
  std::string endReason;  // the system's own words for it, where it gave any
};

// Notes why the run ends, and at which file, with the system's own words
// for it (`reason`, empty where there are none), unless a reason of the
// same or a higher rank (later in End) is noted already: a later reason of
// a higher rank replaces an earlier one, and its file with it. It ends
// nothing itself: the step that calls it ends the run.
inline void NoteEnd(Run* run, End why, const std::string& path, const std::string& reason = "") {
  if (why > run->end) {
    run->end = why;
    run->endPath = path;
    run->endReason = reason;
  }
}

// What choosing a name borrows from the run. With `waitingFirst`, a name
// a copy still waits for stops the choice, so that the run names that copy
// before the disk is asked what bears the name; without it, every name is
// asked of the disk, as for a copy of the batch whose name was taken.
inline Naming NamingOf(Run* run, bool waitingFirst) {
  Naming naming;
  naming.settings = run->settings;
  naming.buffer = &run->buffer;
  naming.known = &run->known;
  naming.waitedFor = waitingFirst ? &run->batch.waitedFor : nullptr;
  return naming;
}

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_RUN_H
