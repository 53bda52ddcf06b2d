// The batch that makes copies durable, and the helper thread that flushes
// it while the run reads on.
#include "engine/batch.h"

#include <algorithm>
#include <utility>

#include "engine/console.h"

namespace {

// Makes `copies` durable; gives how long it took.
double Flush(const std::vector<NewCopy*>& copies, std::vector<Status>* results) {
  const Clock::time_point began = Clock::now();
  SyncNewCopies(copies, results);
  return std::chrono::duration<double>(Clock::now() - began).count();
}

// The helper's loop: flush what it is handed, say when it is done.
void FlushWhatIsHanded(void* context) {
  auto* flusher = static_cast<Flusher*>(context);
  std::unique_lock<std::mutex> lock(flusher->mutex);
  for (;;) {
    flusher->changed.wait(lock, [&] { return flusher->working || flusher->stop; });
    if (flusher->stop) {
      return;
    }
    const std::vector<NewCopy*> copies = flusher->copies;
    lock.unlock();
    std::vector<Status> results;
    const double seconds = Flush(copies, &results);
    lock.lock();
    flusher->results = std::move(results);
    flusher->seconds = seconds;
    flusher->working = false;
    flusher->changed.notify_all();
  }
}

// Hands the gathered copies to the helper, starting it the first time.
void HandOver(Batch* batch) {
  Flusher& flusher = batch->flusher;
  batch->flushing.swap(batch->gathering);
  batch->flushingBytes = batch->gatheringBytes;
  batch->gatheringBytes = 0;
  std::vector<NewCopy*> copies(batch->flushing.size());
  std::transform(batch->flushing.begin(), batch->flushing.end(), copies.begin(),
                 [](WaitingCopy& waiting) { return &waiting.copy; });
  if (!flusher.tried) {
    flusher.tried = true;
    (void)StartHelperThread(FlushWhatIsHanded, &flusher, &flusher.thread);
  }
  if (flusher.thread == nullptr) {
    flusher.seconds = Flush(copies, &flusher.results);  // no helper: the run waits for it
    return;
  }
  const std::lock_guard<std::mutex> lock(flusher.mutex);
  flusher.copies = std::move(copies);
  flusher.working = true;
  flusher.changed.notify_all();
}

// Whether the helper has finished what it was handed.
bool Flushed(Flusher* flusher) {
  const std::lock_guard<std::mutex> lock(flusher->mutex);
  return !flusher->working;
}

// Gives a durable copy its name and counts it. Should another program have
// taken the name since it was judged free, what bears it is judged again,
// against the copy itself: this picture there means the copy goes, another
// picture sends it on to the next number, and the line says where it went.
bool NameCopy(WaitingCopy* waiting, Judge* judge, Tally* tally) {
  NewCopy& copy = waiting->copy;
  // Read back from its start, should it have to be compared.
  Picture picture;
  picture.file = copy.stream;
  picture.size = waiting->size;
  picture.position = waiting->size;
  for (;;) {
    const Status status = NameNewCopy(&copy);
    if (status == Status::kOk) {
      ++tally->named;
      return true;
    }
    if (status != Status::kExists) {
      return Failed(tally, copy.path);  // the copy is gone
    }
    const std::string taken = copy.path;
    NameHolder holder = NameHolder::kBlocked;
    // Every copy still waiting is further on in the listing: the names it
    // waits for are free until it gets them, so nothing need be settled.
    // (A holder that cannot be opened for want of a handle fails the copy.)
    (void)ChooseName(&picture, waiting->second, &copy.path, &waiting->number, &holder, judge,
                     [](const std::string&) { return true; });
    if (holder == NameHolder::kThisPicture) {
      DiscardNewCopy(&copy);
      tally->relied.push_back(copy.path);
      PrintSkipped();
      return true;
    }
    if (holder != NameHolder::kFree) {
      DiscardNewCopy(&copy);
      return Failed(tally, copy.path);
    }
    if (copy.path != taken) {
      PrintLine("writing " + copy.path);
    }
    KnownName made;
    made.size = waiting->size;
    made.digest = waiting->digest;
    made.digested = true;
    Remember(&judge->known, waiting->second, waiting->number, made);
  }
}

// Waits for the helper to finish the batch it was handed, then names its
// copies in listing order; those it could not make durable are removed and
// kept for the report.
bool FinishFlush(Batch* batch, Judge* judge, Tally* tally) {
  if (batch->flushing.empty()) {
    return true;
  }
  std::vector<Status> durable;
  {
    Flusher& flusher = batch->flusher;
    std::unique_lock<std::mutex> lock(flusher.mutex);
    flusher.changed.wait(lock, [&] { return !flusher.working; });
    durable.swap(flusher.results);
    flusher.copies.clear();
    batch->limits.mostBytes =
        NextMostBytes(batch->limits.mostBytes, batch->flushingBytes, flusher.seconds);
  }
  // Taken out of the batch first: a copy named meanwhile never settles it.
  std::vector<WaitingCopy> copies;
  copies.swap(batch->flushing);
  batch->flushingBytes = 0;
  for (const WaitingCopy& waiting : copies) {
    batch->waitedFor.erase(waiting.copy.path);
  }
  bool settled = true;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    WaitingCopy& waiting = copies[i];
    if (durable[i] != Status::kOk) {
      DiscardNewCopy(&waiting.copy);
      settled = Failed(tally, waiting.copy.path);
    } else if (!NameCopy(&waiting, judge, tally)) {
      settled = false;
    }
  }
  return settled;
}

}  // namespace

Flusher::~Flusher() {
  if (thread != nullptr) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      changed.notify_all();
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

bool Failed(Tally* tally, const std::string& path) {
  if (tally->failedPath.empty()) {
    tally->failedPath = path;
  }
  return false;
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

bool Waits(const Batch& batch, const std::string& path) { return batch.waitedFor.count(path) != 0; }

bool KeepMoving(Batch* batch, Judge* judge, Tally* tally) {
  bool moving = true;
  if (!batch->flushing.empty() && Flushed(&batch->flusher)) {
    moving = FinishFlush(batch, judge, tally);
  }
  const Due due = BatchDue(batch->gathering.size(), batch->gatheringBytes,
                           Clock::now() - batch->started, batch->limits);
  if (due == Due::kNotYet || (due == Due::kWhenFree && !batch->flushing.empty())) {
    return moving;
  }
  // Full, or due and the helper free: the batch before it gets its names
  // first, then this one goes to the helper.
  moving = FinishFlush(batch, judge, tally) && moving;
  HandOver(batch);
  if (!batch->overlap) {
    moving = FinishFlush(batch, judge, tally) && moving;
  }
  return moving;
}

bool SettleBatch(Batch* batch, Judge* judge, Tally* tally) {
  bool settled = FinishFlush(batch, judge, tally);
  if (!batch->gathering.empty()) {
    HandOver(batch);
    settled = FinishFlush(batch, judge, tally) && settled;
  }
  return settled;
}
