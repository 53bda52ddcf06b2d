// The batch that makes copies durable, and the helper thread that flushes
// it while the run reads on.
#include "engine/batch.h"

#include <algorithm>
#include <utility>

#include "engine/console.h"
#include "engine/run.h"

namespace {

// Makes `copies` durable; gives how long it took.
double Flush(std::vector<WaitingCopy>* copies, std::vector<Status>* results) {
  std::vector<NewCopy*> files(copies->size());
  std::transform(copies->begin(), copies->end(), files.begin(),
                 [](WaitingCopy& waiting) { return &waiting.copy; });
  const Clock::time_point began = Clock::now();
  SyncNewCopies(files, results);
  return std::chrono::duration<double>(Clock::now() - began).count();
}

// The helper's loop: take what it is handed, flush it without the guard,
// and give it back with the results.
void FlushWhatIsHanded(void* context) {
  auto* share = static_cast<FlushShare*>(context);
  share->guard.lock();
  for (;;) {
    while (!share->working && !share->stop) {
      share->changed.wait(share->guard);
    }
    if (share->stop) {
      share->guard.unlock();
      return;
    }
    std::vector<WaitingCopy> copies = std::move(share->copies);
    share->guard.unlock();
    std::vector<Status> results;
    const double seconds = Flush(&copies, &results);
    share->guard.lock();
    share->copies = std::move(copies);
    share->results = std::move(results);
    share->seconds = seconds;
    share->working = false;
    share->changed.notify_all();
  }
}

// Hands the gathered copies to the helper, starting it the first time;
// where there is no helper, flushes them at once.
void HandOver(Batch* batch) {
  Flusher& flusher = batch->flusher;
  if (!flusher.startTried) {
    flusher.startTried = true;
    (void)StartHelperThread(FlushWhatIsHanded, &flusher.share, &flusher.thread);
  }
  batch->flushingCopies = batch->gathering.size();
  batch->flushingBytes = batch->gatheringBytes;
  batch->gatheringBytes = 0;
  FlushShare& share = flusher.share;
  const Holding holding(share.guard);
  share.copies = std::move(batch->gathering);
  batch->gathering.clear();
  if (flusher.thread == nullptr) {
    share.seconds = Flush(&share.copies, &share.results);  // no helper: the run waits for it
    return;
  }
  share.working = true;
  share.changed.notify_all();
}

// Whether the helper has finished what it was handed.
bool Flushed(FlushShare* share) {
  const Holding holding(share->guard);
  return !share->working;
}

// Gives a durable copy its name and counts it. Should another program have
// taken the name since it was judged free, what bears it is judged again,
// against the copy itself: this picture there means the copy goes, another
// picture sends it on to the next number, and the line says where it went.
bool NameCopy(WaitingCopy* waiting, Run* run) {
  NewCopy& copy = waiting->copy;
  // Read back from its start, should it have to be compared.
  BufferedFile written;
  written.file = copy.stream;
  written.size = waiting->size;
  written.position = waiting->size;
  for (;;) {
    const Status status = NameNewCopy(&copy);
    if (status == Status::kOk) {
      ++run->named;
      return true;
    }
    if (status != Status::kExists) {
      NoteEnd(run, End::kDestination, copy.path);  // the copy is gone
      return false;
    }
    const std::string taken = copy.path;
    // Every copy still waiting is further on in the listing: the names it
    // waits for are free until it gets them, so every name is asked of the
    // disk. (A file under it that cannot be opened for want of a handle
    // fails the copy.)
    const NameVerdict verdict = ChooseName(&written, waiting->second, NamingOf(run, false),
                                           &copy.path, &waiting->number);
    if (verdict == NameVerdict::kThisPicture) {
      DiscardNewCopy(&copy);
      run->relied.push_back(copy.path);
      PrintSkipped();
      return true;
    }
    if (verdict != NameVerdict::kFree) {
      DiscardNewCopy(&copy);
      NoteEnd(run, End::kDestination, copy.path);
      return false;
    }
    if (copy.path != taken) {
      PrintLine("writing " + copy.path);
    }
    Remember(&run->known, waiting->second, waiting->number, MadeName(*waiting));
  }
}

// Waits for the helper to finish the batch it was handed, takes it back,
// and names its copies in listing order; those it could not make durable
// are removed and kept for the report.
bool FinishFlush(Run* run) {
  Batch& batch = run->batch;
  if (batch.flushingCopies == 0) {
    return true;
  }
  std::vector<WaitingCopy> copies;
  std::vector<Status> durable;
  {
    FlushShare& share = batch.flusher.share;
    const Holding holding(share.guard);
    while (share.working) {
      share.changed.wait(share.guard);
    }
    copies.swap(share.copies);
    durable.swap(share.results);
    batch.limits.mostBytes = NextMostBytes(batch.limits.mostBytes, batch.flushingBytes,
                                           share.seconds);
  }
  batch.flushingCopies = 0;
  batch.flushingBytes = 0;
  for (const WaitingCopy& waiting : copies) {
    batch.waitedFor.erase(waiting.copy.path);
  }
  bool settled = true;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    WaitingCopy& waiting = copies[i];
    if (durable[i] != Status::kOk) {
      DiscardNewCopy(&waiting.copy);
      NoteEnd(run, End::kDestination, waiting.copy.path);
      settled = false;
    } else if (!NameCopy(&waiting, run)) {
      settled = false;
    }
  }
  return settled;
}

}  // namespace

Flusher::~Flusher() {
  if (thread != nullptr) {
    {
      const Holding holding(share.guard);
      share.stop = true;
      share.changed.notify_all();
    }
    JoinHelperThread(thread);
  }
}

Due BatchDue(std::size_t copies, std::uint64_t bytes, Clock::duration age,
             const BatchLimits& limits) {
  if (copies == 0) {
    return Due::kNotYet;
  }
  if (copies >= limits.mostCopies || bytes >= limits.mostBytes) {
    return Due::kNow;
  }
  return age >= kBatchAge ? Due::kWhenFree : Due::kNotYet;
}

std::uint64_t NextMostBytes(std::uint64_t current, std::uint64_t bytes, double seconds) {
  if (bytes < kLeastBatchBytes || seconds <= 0) {
    return current;
  }
  const auto fits = static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds / 2);
  return std::min(std::max(fits, kLeastBatchBytes), kMostBatchBytes);
}

void StartBatch(Batch* batch, std::size_t copiesOpenAtOnce) {
  batch->overlap = copiesOpenAtOnce >= 2;
  batch->limits.mostCopies = std::max<std::size_t>(1, copiesOpenAtOnce / 2);
  batch->limits.mostBytes = kFirstBatchBytes;
}

void AddCopy(Batch* batch, WaitingCopy waiting) {
  if (batch->gathering.empty()) {
    batch->started = Clock::now();
  }
  batch->gatheringBytes += waiting.size;
  batch->waitedFor.insert(waiting.copy.path);
  batch->gathering.push_back(std::move(waiting));
}

KnownName MadeName(const WaitingCopy& waiting) {
  KnownName made;
  made.size = waiting.size;
  made.digest = waiting.digest;
  made.digested = true;
  made.contentDigest = waiting.contentDigest;
  made.digestedWhole = true;
  return made;
}

std::size_t CopiesWaiting(const Batch& batch) {
  return batch.flushingCopies + batch.gathering.size();
}

bool AdvanceBatch(Run* run) {
  Batch& batch = run->batch;
  bool moving = true;
  if (batch.flushingCopies != 0 && Flushed(&batch.flusher.share)) {
    moving = FinishFlush(run);
  }
  const Due due = BatchDue(batch.gathering.size(), batch.gatheringBytes,
                           Clock::now() - batch.started, batch.limits);
  if (due == Due::kNotYet || (due == Due::kWhenFree && batch.flushingCopies != 0)) {
    return moving;
  }
  // Full, or due and the helper free: the batch before it gets its names
  // first, then this one goes to the helper.
  moving = FinishFlush(run) && moving;
  HandOver(&batch);
  if (!batch.overlap) {
    moving = FinishFlush(run) && moving;
  }
  return moving;
}

bool SettleBatch(Run* run) {
  bool settled = FinishFlush(run);
  if (!run->batch.gathering.empty()) {
    HandOver(&run->batch);
    settled = FinishFlush(run) && settled;
  }
  return settled;
}
