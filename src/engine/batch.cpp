// The batch that makes copies durable, and the helper thread that flushes
// it while the run reads on.
#include "engine/batch.h"

#include <algorithm>
#include <new>
#include <utility>

#include "engine/hashing.h"
#include "engine/progress.h"
#include "engine/transfer.h"

namespace tolvex {

namespace {

// While the run waits on the helper, it looks this often at the progress
// line and at a stop.
constexpr Clock::duration kWaitLook = std::chrono::milliseconds(100);

// The read-backs of a batch under way: the digest of what the disk gave
// back so far of each copy, and the share, where there is a helper, to tell
// how far it got and whether the user stopped the run.
struct Reading {
  XXH3_state_t state;
  std::uint64_t bytes = 0;
};
struct Readings {
  std::vector<Reading> each;  // one for each copy read back, in the read-back's order
  FlushShare* share = nullptr;
  bool stopped = false;
};

bool TakeReadPiece(void* context, std::size_t copy, const unsigned char* bytes,
                   std::size_t length) {
  auto* readings = static_cast<Readings*>(context);
  Reading& reading = readings->each[copy];
  HashBytes(&reading.state, bytes, length);
  reading.bytes += length;
  if (readings->share != nullptr) {
    FlushShare& share = *readings->share;
    const Holding holding(share.guard);
    share.verified += length;
    readings->stopped = share.stopReading;
  }
  return !readings->stopped;
}

// Whether a stop of the user's ended the read-backs.
bool ReadingStopped(FlushShare* share) {
  if (share == nullptr) {
    return false;
  }
  const Holding holding(share->guard);
  return share->stopReading;
}

// Reads the durable copies back from their disk through `room`
// (`roomBytes`), and matches each, length and digest, with what was
// written; one whose flush failed is not read.
void ReadBackAndMatch(std::vector<WaitingCopy>* copies, const std::vector<Status>& durable,
                      unsigned char* room, std::size_t roomBytes, FlushShare* share) {
  const bool stoppedBefore = ReadingStopped(share);
  std::vector<CopyToReadBack> reads;
  std::vector<WaitingCopy*> read;  // the copy of each read-back
  for (std::size_t i = 0; i < copies->size(); ++i) {
    WaitingCopy& waiting = (*copies)[i];
    if (durable[i] != Status::kOk) {
      waiting.readBack = ReadBack::kNotRead;
    } else if (stoppedBefore) {
      waiting.readBack = ReadBack::kStopped;
    } else {
      CopyToReadBack back;
      back.copy = waiting.copy.get();
      back.length = waiting.size;
      reads.push_back(back);
      read.push_back(&waiting);
    }
  }
  if (reads.empty()) {
    return;
  }
  Readings readings;
  readings.share = share;
  readings.each.resize(reads.size());
  for (Reading& reading : readings.each) {
    BeginHash(&reading.state);
  }
  ReadBackCopies(&reads, room, roomBytes, TakeReadPiece, &readings);
  for (std::size_t k = 0; k < reads.size(); ++k) {
    WaitingCopy& waiting = *read[k];
    const Reading& reading = readings.each[k];
    switch (reads[k].status) {
      case Status::kOk:
        waiting.readBack = reading.bytes == waiting.size && HashOf(reading.state) == waiting.written
                               ? ReadBack::kMatched
                               : ReadBack::kDiffers;
        break;
      case Status::kUnverifiable:
        waiting.readBack = ReadBack::kUnverifiable;
        break;
      default:
        // Not read to its end: a read of it failed (the system said why),
        // or a stop ended it.
        waiting.readBack = readings.stopped && reads[k].failure.empty() ? ReadBack::kStopped
                                                                        : ReadBack::kUnreadable;
        waiting.readFailure = reads[k].failure;
        break;
    }
  }
}

// Makes `copies` durable, then reads each durable one back from its disk
// through `room` (`roomBytes`); gives how long the flush took. `share` is
// null where the run does it itself, with no helper.
double Flush(std::vector<WaitingCopy>* copies, std::vector<Status>* results, unsigned char* room,
             std::size_t roomBytes, FlushShare* share) {
  std::vector<NewCopy*> files(copies->size());
  std::transform(copies->begin(), copies->end(), files.begin(),
                 [](WaitingCopy& waiting) { return waiting.copy.get(); });
  const Clock::time_point began = Clock::now();
  SyncNewCopies(files, results);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  ReadBackAndMatch(copies, *results, room, roomBytes, share);
  return seconds;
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
    const double seconds = Flush(&copies, &results, share->room, share->roomBytes, share);
    share->guard.lock();
    share->copies = std::move(copies);
    share->results = std::move(results);
    share->seconds = seconds;
    share->working = false;
    share->changed.notify_all();
  }
}

}  // namespace

void DiscardUnnamedCopy::operator()(NewCopy* copy) const {
  if (copy->stream != nullptr) {
    DiscardNewCopy(copy);
  }
  delete copy;
}

OwnedCopy NewOwnedCopy() { return OwnedCopy(new NewCopy); }

Due BatchDue(std::size_t copies, std::uint64_t bytes, Clock::duration age,
             const BatchLimits& limits, bool quick) {
  if (copies == 0) {
    return Due::kNotYet;
  }
  if (copies >= limits.mostCopies || bytes >= limits.mostBytes) {
    return Due::kNow;
  }
  return age >= (quick ? kQuickBatchAge : kBatchAge) ? Due::kWhenFree : Due::kNotYet;
}

bool QuickBatch(const FlushedBatch& batch) {
  const auto bytes = static_cast<double>(batch.bytes);
  const bool quickRun = batch.gatheredSeconds <= 0 ||
                        static_cast<double>(batch.copies) >= kQuickCopies * batch.gatheredSeconds ||
                        bytes >= kQuickRunRate * batch.gatheredSeconds;
  return quickRun && batch.flushSeconds <= kQuickFlushSeconds + bytes / kQuickDiskRate;
}

DiskPace AfterFlush(DiskPace pace, const FlushedBatch& batch) {
  const bool quick = QuickBatch(batch);
  ++pace.flushes;
  pace.quickInARow = quick ? pace.quickInARow + 1 : 0;
  pace.quick = quick && (pace.quick || pace.quickInARow >= 2 || pace.flushes == 1);
  return pace;
}

std::uint64_t NextMostBytes(std::uint64_t current, std::uint64_t bytes, double seconds) {
  if (bytes < kLeastBatchBytes || seconds <= 0) {
    return current;
  }
  const auto fits = static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds / 2);
  return std::min(std::max(fits, kLeastBatchBytes), kMostBatchBytes);
}

void StartBatch(Batch* batch, std::size_t copiesOpenAtOnce, unsigned char* piece) {
  batch->readBackRoom.reset(new (std::nothrow) ReadBackRoom);
  FlushShare& share = batch->flusher.share;
  share.room = batch->readBackRoom ? batch->readBackRoom->bytes : piece;
  share.roomBytes = batch->readBackRoom ? kReadBackBytes : kPieceBytes;
  batch->overlap = copiesOpenAtOnce >= 2;
  batch->limits.mostCopies = std::max<std::size_t>(1, copiesOpenAtOnce / 2);
  batch->limits.mostBytes = kFirstBatchBytes;
}

void AddCopy(Batch* batch, WaitingCopy waiting) {
  if (batch->gathering.empty()) {
    batch->started = Clock::now();
  }
  batch->gatheringBytes += waiting.size;
  batch->waitedFor.insert(waiting.copy->path);
  batch->gathering.push_back(std::move(waiting));
}

KnownName MadeName(const WaitingCopy& waiting) {
  KnownName made;
  made.size = waiting.size;
  made.digest = waiting.digest;
  made.digested = true;
  made.contentSample = waiting.contentSample;
  made.sampledWhole = true;
  made.waiting = true;  // until the copy gets its name
  return made;
}

std::size_t CopiesWaiting(const Batch& batch) {
  return batch.flushingCopies + batch.gathering.size();
}

void HandOver(Batch* batch) {
  Flusher& flusher = batch->flusher;
  const bool helped = HelperRuns(&flusher, FlushWhatIsHanded);
  batch->flushingCopies = batch->gathering.size();
  batch->flushingBytes = batch->gatheringBytes;
  batch->flushingGathered =
      std::chrono::duration<double>(Clock::now() - batch->started).count();
  batch->gatheringBytes = 0;
  FlushShare& share = flusher.share;
  if (!helped) {
    // No helper: the run flushes and reads back itself, and waits for it.
    std::vector<WaitingCopy> copies = std::move(batch->gathering);
    batch->gathering.clear();
    std::vector<Status> results;
    const double seconds = Flush(&copies, &results, share.room, share.roomBytes, nullptr);
    const Holding holding(share.guard);
    share.copies = std::move(copies);
    share.results = std::move(results);
    share.seconds = seconds;
    return;
  }
  const Holding holding(share.guard);
  share.copies = std::move(batch->gathering);
  batch->gathering.clear();
  share.toVerify = batch->flushingBytes;
  share.verified = 0;
  share.working = true;
  share.changed.notify_all();
}

bool FlushDone(Batch* batch) {
  FlushShare& share = batch->flusher.share;
  const Holding holding(share.guard);
  return !share.working;
}

namespace {

// Waits for the helper to end its work: the progress line goes on
// meanwhile, and a stop asked for during the wait (not one asked before it,
// whose copies written still get their names) ends the read-backs.
void WaitForHelper(FlushShare* share, long long named) {
  const bool stoppedBefore = StopAsked();
  bool stopSent = false;
  BeginWaitProgress(named);
  for (;;) {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    {
      const Holding holding(share->guard);
      if (share->working) {
        (void)share->changed.wait_for(share->guard, kWaitLook);
      }
      if (!share->working) {
        break;
      }
      done = share->verified;
      total = share->toVerify;
    }
    ShowWaitProgress(done, total);
    if (!stoppedBefore && !stopSent && StopAsked()) {
      stopSent = true;
      const Holding holding(share->guard);
      share->stopReading = true;
    }
  }
  EndWaitProgress();
}

}  // namespace

void TakeBackFlushed(Batch* batch, long long named, std::vector<WaitingCopy>* copies,
                     std::vector<Status>* durable) {
  copies->clear();
  durable->clear();
  if (batch->flushingCopies == 0) {
    return;
  }
  FlushShare& share = batch->flusher.share;
  if (batch->flusher.thread != nullptr) {
    WaitForHelper(&share, named);
  }
  {
    const Holding holding(share.guard);
    copies->swap(share.copies);
    durable->swap(share.results);
    batch->limits.mostBytes =
        NextMostBytes(batch->limits.mostBytes, batch->flushingBytes, share.seconds);
    FlushedBatch flushed;
    flushed.bytes = batch->flushingBytes;
    flushed.copies = batch->flushingCopies;
    flushed.gatheredSeconds = batch->flushingGathered;
    flushed.flushSeconds = share.seconds;
    batch->pace = AfterFlush(batch->pace, flushed);
  }
  batch->flushingCopies = 0;
  batch->flushingBytes = 0;
  for (const WaitingCopy& waiting : *copies) {
    batch->waitedFor.erase(waiting.copy->path);
  }
}

Due GatheringDue(const Batch& batch) {
  // Without a helper, or with too few files open to gather while one batch
  // is flushed, the run waits for each flush: a batch for each copy would
  // be a flush for each.
  const bool helped = batch.overlap && (batch.flusher.thread != nullptr ||
                                        !batch.flusher.startTried);
  return BatchDue(batch.gathering.size(), batch.gatheringBytes, Clock::now() - batch.started,
                  batch.limits, batch.pace.quick && helped);
}

bool StartsOwnWriteBack(const Batch& batch, std::uint64_t size) {
  return !batch.pace.quick || size >= kOwnWriteBackBytes;
}

}  // namespace tolvex
