// Why a run ended before its listing's end, each with its report
// (console.h). Where two come together, the later one here is reported: a
// copy that could not be made (kDestination) comes earlier in the listing
// than what ended the run after it, as the batch names its copies only
// later.
#ifndef TOLVEX_ENGINE_END_H
#define TOLVEX_ENGINE_END_H

namespace tolvex {

enum class End {
  kNone,            // the listing was walked to its end
  kStopped,         // by the user (Ctrl+C) or the system
  kSourceUnlisted,  // the source folder is not there, or could not be read to its end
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

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_END_H
