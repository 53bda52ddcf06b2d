// The batch that makes copies durable, and the helper thread that flushes
// it while the run reads on.
#include "engine/batch.h"

#include <algorithm>
#include <utility>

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
  made.waiting = true;  // until the copy gets its name
  return made;
}

std::size_t CopiesWaiting(const Batch& batch) {
  return batch.flushingCopies + batch.gathering.size();
}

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

bool FlushDone(Batch* batch) {
  FlushShare& share = batch->flusher.share;
  const Holding holding(share.guard);
  return !share.working;
}

void TakeBackFlushed(Batch* batch, std::vector<WaitingCopy>* copies,
                     std::vector<Status>* durable) {
  copies->clear();
  durable->clear();
  if (batch->flushingCopies == 0) {
    return;
  }
  {
    FlushShare& share = batch->flusher.share;
    const Holding holding(share.guard);
    while (share.working) {
      share.changed.wait(share.guard);
    }
    copies->swap(share.copies);
    durable->swap(share.results);
    batch->limits.mostBytes =
        NextMostBytes(batch->limits.mostBytes, batch->flushingBytes, share.seconds);
  }
  batch->flushingCopies = 0;
  batch->flushingBytes = 0;
  for (const WaitingCopy& waiting : *copies) {
    batch->waitedFor.erase(waiting.copy.path);
  }
}

Due GatheringDue(const Batch& batch) {
  return BatchDue(batch.gathering.size(), batch.gatheringBytes, Clock::now() - batch.started,
                  batch.limits);
}
