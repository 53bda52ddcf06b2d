// The naming of durable copies: each copy the batch made durable, and
// whose disk gave it back as written, gets its name, in listing order,
// and one whose name another program took meanwhile is judged again.
#include "engine/naming.h"

#include <string>
#include <vector>

#include "engine/batch.h"
#include "engine/console.h"
#include "engine/name_choice.h"

namespace tolvex {

namespace {

// A name refused this often in a row, every time shown free just before,
// is one the disk will not give: another program that takes names as fast
// as they are judged would lose to the run long before.
constexpr int kMostNamingTries = 100;

// Gives a durable copy its name and counts it. Just before, every name of
// the copy's second is judged again, against the copy itself, from the
// first number on: another run over the same pictures may have named this
// very picture meanwhile, anywhere in the second. This picture there means
// the copy goes; else the copy takes the first number free on the disk
// (its own, unless another program took names meanwhile), and the line
// says where it went where that is another. Should another program take
// that name before the copy gets it, all is judged again; a disk that keeps
// refusing a name it shows free ends this, as a copy that cannot be named.
bool NameCopy(WaitingCopy* waiting, Run* run) {
  NewCopy& copy = *waiting->copy;
  // Read back from its start, should it have to be compared.
  BufferedFile written;
  written.file = copy.stream;
  written.size = waiting->size;
  written.position = waiting->size;
  // A stop ends a reading of its second's names within a piece, and the
  // copy goes unnamed (the picture is still on the card): after a stop,
  // only the copies whose names need no long reading get them.
  written.stops = true;
  std::string shown = copy.path;  // the name its "writing" line gave
  for (int tries = 0;; ++tries) {
    if (tries == kMostNamingTries) {
      NoteEnd(run, End::kDestination, copy.path);
      waiting->copy.reset();  // `copy` with it
      return false;
    }
    // Every copy still waiting is further on in the listing: the names it
    // waits for are free until it gets them, so every name is asked of the
    // disk. (A file under it that cannot be opened for want of a handle
    // fails the copy.)
    waiting->number = 0;
    Naming naming = NamingOf(run, false);
    naming.pictureDigest = &waiting->digest;
    ForgetSystemReason();
    const NameVerdict verdict =
        ChooseName(&written, waiting->time, naming, &waiting->number, &copy.path);
    if (verdict == NameVerdict::kThisPicture) {
      run->relied.push_back(copy.path);
      waiting->copy.reset();  // `copy` with it
      PrintSkipped();
      ++run->there;
      return true;
    }
    if (verdict == NameVerdict::kStopped) {
      waiting->copy.reset();
      NoteEnd(run, End::kStopped, waiting->sourcePath);
      return false;
    }
    if (verdict != NameVerdict::kFree) {
      NoteEnd(run, End::kDestination, copy.path, SystemReason());
      waiting->copy.reset();  // `copy` with it
      return false;
    }
    if (copy.path != shown) {
      PrintLine("writing " + copy.path);
      shown = copy.path;
    }
    ForgetSystemReason();
    const Status status = NameNewCopy(&copy);
    if (status == Status::kOk) {
      ++run->named;
      KnownName named = MadeName(*waiting);
      named.waiting = false;
      Remember(&run->known, waiting->time.stamp, waiting->number, named);
      return true;
    }
    if (status != Status::kExists) {
      NoteEnd(run, End::kDestination, copy.path, SystemReason());  // the copy is gone
      return false;
    }
  }
}

// Why a copy taken back from the helper gets no name, or kNone when it is
// durable and its disk gave back every byte written; the file it is kept
// at for the report, and the system's words for it.
End Unkept(const WaitingCopy& waiting, Status durable, std::string* path, std::string* reason) {
  *path = waiting.copy->path;
  if (durable != Status::kOk) {
    *reason = waiting.copy->flushFailure;
    return End::kDestination;
  }
  switch (waiting.readBack) {
    case ReadBack::kMatched:
      return End::kNone;
    case ReadBack::kDiffers:
      *path = waiting.sourcePath;
      return End::kDamaged;
    case ReadBack::kUnreadable:  // a disk that cannot give it back did not keep it
      *path = waiting.sourcePath;
      *reason = waiting.readFailure;
      return End::kDamaged;
    case ReadBack::kUnverifiable:
      *path = waiting.sourcePath;
      return End::kUnverified;
    case ReadBack::kStopped:
      *path = waiting.sourcePath;
      return End::kStopped;
    case ReadBack::kNotRead:
      break;
  }
  return End::kDestination;
}

}  // namespace

bool NameFlushedCopies(Run* run) {
  std::vector<WaitingCopy> copies;
  std::vector<Status> durable;
  // The barrier: no copy gets its name before its data and times are on
  // stable storage and its disk has given it back as it was written. A name
  // is what tells the user, the next run and a script that formats the card
  // on a status of 0 that the picture is in the destination. Named before
  // its flush, a copy could stand under its name after a power cut with no
  // bytes, or a part of the picture, and the next run would skip the
  // picture as copied; named before its read-back, it could stand over
  // bytes its disk damaged unseen. So the copies wait here, for the one
  // flush of their batch and each one's read-back, while the run reads on;
  // those that come back durable and matched get their names, the others
  // are removed unnamed and their pictures stay on the card. (batch.h,
  // copy_run.cpp and platform.h point here.)
  TakeBackFlushed(&run->batch, run->named, &copies, &durable);
  bool settled = true;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    WaitingCopy& waiting = copies[i];
    std::string path;
    std::string reason;
    const End unkept = Unkept(waiting, durable[i], &path, &reason);
    if (unkept != End::kNone) {
      waiting.copy.reset();
      NoteEnd(run, unkept, path, reason);
      settled = false;
    } else if (!NameCopy(&waiting, run)) {
      settled = false;
    }
  }
  return settled;
}

}  // namespace tolvex
