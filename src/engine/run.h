// What a copy run holds from its first entry to its end, in one place: the
// run's steps (copy_run.cpp) and the naming of the batch's copies
// (naming.h) are each handed the run, and nothing else of it.
#ifndef TOLVEX_ENGINE_RUN_H
#define TOLVEX_ENGINE_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/batch.h"
#include "engine/engine.h"
#include "engine/name_choice.h"
#include "engine/transfer.h"

namespace tolvex {

// Why a run ended before its listing's end, each with its report. Where
// two come together, the later one here is reported: a copy that could not
// be made (kDestination) comes earlier in the listing than what ended the
// run after it, as the batch names its copies only later.
enum class End {
  kNone,            // the listing was walked to its end
  kStopped,         // by the user (Ctrl+C) or the system
  kSourceUnlisted,  // the source folder could not be read to its end
  kNoHandles,       // a file could not be opened for want of a file handle
  kTooLarge,        // a source larger than the destination's file system holds
  kDestination,     // a copy could not be made, or made durable, or named
  // A copy could not be read back past the system's memory of it, so no
  // read-back could show that its disk kept it.
  kUnverified,
  // A copy read back from its disk was not what was written, or could not
  // be read back at all. Ranked above kDestination, with which it comes
  // from the batch alike: a disk that damages data unseen is what the user
  // has to hear of, whatever failed besides (most likely the same disk).
  kDamaged,
};

struct Run {
  const RunSettings* settings = nullptr;
  TransferBuffer buffer;  // the run's one buffer
  SecondNames known;      // what the run knows of the names of the seconds it met
  Batch batch;            // the copies written in full, waiting for their names
  long long named = 0;    // copies that got their names
  // The files a skip relied on since they were last made durable: this very
  // picture under the name, whoever put it there.
  std::vector<std::string> relied;
  bool pictureNotCopied = false;  // a picture given up on, not in the destination
  // The last picture taken up was found under its name already, and was
  // small: the run is most likely a rerun over a camera's pictures, whose
  // time goes to waiting on each file's first reads, and asks the disks
  // ahead for what it compares next (look_ahead.h).
  bool readsAhead = false;
  std::uint64_t largest = 0;      // the largest file the destination holds
  End end = End::kNone;
  std::string endPath;  // the file (or folder) the report names
};

// Notes why the run ends, and at which file, unless a reason of the same or
// a higher rank (later in End) is noted already: a later reason of a higher
// rank replaces an earlier one, and its file with it. It ends nothing
// itself: the step that calls it ends the run.
inline void NoteEnd(Run* run, End why, const std::string& path) {
  if (why > run->end) {
    run->end = why;
    run->endPath = path;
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
