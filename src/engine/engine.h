// The copy-and-rename engine: lists the source folder's pictures, names each
// copy after its source's modification time, copies it whole, piece by
// piece, and gives the copy the source's modification time. The run and
// what it is given; its rooms have headers of their own: what the run holds
// (run.h) and why it ended (end.h), the names (stamp_name.h,
// name_choice.h), the pieces (transfer.h), the batch that makes copies
// durable (batch.h), when it is due (settle.h) and the naming of its copies
// (naming.h), the reading ahead of a rerun (look_ahead.h), the helper
// threads' owner (helper.h), the digests (content_hash.h, hashing.h), the
// console (console.h, progress.h); and the copy of a whole card (card.h).
#ifndef TOLVEX_ENGINE_ENGINE_H
#define TOLVEX_ENGINE_ENGINE_H

#include <string>
#include <vector>

#include "engine/console.h"
#include "platform/platform.h"

namespace tolvex {

// What one run works on, as the command line gave it.
struct RunSettings {
  std::string sourceDir;       // ends in kDirSeparator
  std::string destinationDir;  // ends in kDirSeparator
  std::string extension;       // as typed: no dot added or removed
};

// The exit statuses: every picture is in the destination; the run was cut
// short; the run looked at every file but did not copy at least one, which
// a script that formats the card on 0 must not take for a finished copy.
constexpr int kEveryPicture = 0;
constexpr int kCutShort = 1;
constexpr int kPictureNotCopied = 2;

// What a run came to, for a front end that runs several and sums them up
// (tolvex-card): its exit status, the copies it made, the pictures it found
// in the destination already, and the files it left behind.
struct RunOutcome {
  int status = 0;
  long long copied = 0;
  long long there = 0;
  std::vector<LeftBehind> leftBehind;
};

// Copies every file of the source folder whose name ends in a dot and the
// extension, ignoring case, into the destination folder under its time-stamp
// name, writing every step and every problem to the console. Returns the exit
// status: 0 when every picture listed is in the destination (or the folder
// holds none), 1 when the run was cut short (the source folder missing or
// unreadable among the reasons), 2 when the listing was walked to its end
// but a picture was not copied (it could not be opened, read, or named
// after its time); and what it came to, in `outcome` where that is given.
int RunCopy(const RunSettings& settings, RunOutcome* outcome = nullptr);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_ENGINE_H
