// The batch: copies written in full wait, without names, for the one flush
// that makes them all durable and for each to be read back from its disk
// and matched with what was written; then the run gives them their names,
// in listing order (naming.h; why they wait: the barrier in naming.cpp's
// NameFlushedCopies). A helper thread does the flush and the
// read-backs, so the run goes on reading the next pictures while the disk
// writes and gives back: one batch is flushed and read back while the next
// one is gathered. Only those are the helper's: the names, the decisions
// and every console line stay with the run.
#ifndef TOLVEX_ENGINE_BATCH_H
#define TOLVEX_ENGINE_BATCH_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_hash.h"
#include "engine/guarded.h"
#include "engine/helper.h"
#include "engine/name_choice.h"
#include "platform/platform.h"

namespace tolvex {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1u << 20;
// A batch holds the bytes the disk writes in about half a second, as the
// last flush measured, within these bounds; the first one holds this many.
constexpr std::uint64_t kLeastBatchBytes = 8 * kMiB;
constexpr std::uint64_t kMostBatchBytes = 256 * kMiB;
constexpr std::uint64_t kFirstBatchBytes = 32 * kMiB;
// ... and is flushed once it is this old, so that a name appears within
// about a second of its "writing" line.
constexpr Clock::duration kBatchAge = std::chrono::milliseconds(500);

// A batch is quick where the run copied it fast (at least kQuickCopies
// copies a second, or kQuickRunRate bytes: more than a card reader gives)
// and its flush took at most kQuickFlushSeconds and a second more for each
// kQuickDiskRate bytes it wrote: a disk that writes faster than the run
// copies, whose flush costs the run nothing, behind a source that keeps
// the run busy. There each batch goes to the helper as soon as it is free
// and the batch kQuickBatchAge old, so that the disk writes in one flush
// what the run copied meanwhile, the read-back goes on beside the
// writing, and the last batch, which the run waits for, is small; and a
// small copy's write-back is left to that flush, which writes many copies
// at once, where starting it copy by copy cost the run more than the disk
// took (docs/benchmarks.md, "Batches at the disk's pace"). Until the first
// flush tells, and where the disk is slower (a USB disk, or one throttled
// as one, whose flushes with the write-back started at once are quick now
// and then, in its bursts), or the source is (a card, which leaves the run
// time to spare), batches are of half a second, and every copy's
// write-back is started at once, so that the disk never waits for the run.
// A run found slow is taken for quick again only after two quick batches
// in a row. A quick batch still waits until it is kQuickBatchAge old: each
// flush commits the file system's journal, which every copy's creation and
// name write to, and one flush for each copy (a disk whose flush takes a
// quarter of a millisecond) held the run up more than the disk did (3.6
// times as long over 10,000 x 40 KB).
constexpr double kQuickFlushSeconds = 0.02;
constexpr double kQuickDiskRate = 1e9;
constexpr double kQuickRunRate = 100e6;
constexpr double kQuickCopies = 2500;
constexpr Clock::duration kQuickBatchAge = std::chrono::milliseconds(20);

// A batch the helper flushed: its bytes and copies, how long the run took
// to gather it, and the flush.
struct FlushedBatch {
  std::uint64_t bytes = 0;
  std::size_t copies = 0;
  double gatheredSeconds = 0;
  double flushSeconds = 0;
};

// Whether the batch shows a quick run onto a quick disk.
bool QuickBatch(const FlushedBatch& batch);

// What the batches so far showed of the run and its disk.
struct DiskPace {
  bool quick = false;    // not until the first flush tells
  int flushes = 0;       // so far
  int quickInARow = 0;   // the quick ones, up to the last
};

// The pace after one more batch flushed.
DiskPace AfterFlush(DiskPace pace, const FlushedBatch& batch);

// How large a batch may grow.
struct BatchLimits {
  std::size_t mostCopies = 1;  // held open at once, each
  std::uint64_t mostBytes = kFirstBatchBytes;
};

// Whether a batch is to be flushed: not yet; once the helper is free, as it
// is old enough, or as its disk is quick; or now, as it is full.
enum class Due { kNotYet, kWhenFree, kNow };

Due BatchDue(std::size_t copies, std::uint64_t bytes, Clock::duration age,
             const BatchLimits& limits, bool quick);

// The bytes the next batch may hold, after a flush of `bytes` took
// `seconds`: what the disk writes in half a second, within the bounds. A
// flush of less than the least batch measures too little to go by.
std::uint64_t NextMostBytes(std::uint64_t current, std::uint64_t bytes, double seconds);

// What reading a flushed copy back from its disk found.
enum class ReadBack {
  kNotRead,     // its flush failed, so it was never read back
  kMatched,     // every byte as written
  kDiffers,     // the disk gave back other bytes, or another length
  kUnreadable,    // a read of it failed: the disk did not keep it either
  kUnverifiable,  // it cannot be read back past the system's memory of it
  kStopped,       // a stop came while it waited for its read-back, or in it
};

// The owner of a copy in the making, from its start to its name: one let go
// of while still open (never named, or named nowhere) is discarded, so that
// no way out leaves it open or under a temporary name. One that got its
// name, or was discarded, is closed already. Only the run's thread lets go
// of one: the helper hands every copy it was given back, and a discarding
// touches what the run keeps of its names in the making (platform.h's
// DiscardNewCopy).
struct DiscardUnnamedCopy {
  void operator()(NewCopy* copy) const;
};
using OwnedCopy = std::unique_ptr<NewCopy, DiscardUnnamedCopy>;

// A new owner of a copy yet to be opened (OpenNewCopy).
OwnedCopy NewOwnedCopy();

// A copy written in full, with its times, waiting without a name for the
// flush that makes it durable and the read-back that shows its disk kept it.
struct WaitingCopy {
  OwnedCopy copy;            // never null once written
  std::string sourcePath;  // for the report on a copy its disk did not keep
  PictureTime time;        // for the next number, should its
  unsigned number = 0;     // name be taken meanwhile
  std::uint64_t size = 0;
  std::uint64_t digest = 0;         // of its first piece
  std::uint64_t contentSample = 0;  // of its whole content (FollowSample)
  ContentHash written;              // of the bytes written, as the source gave them
  ReadBack readBack = ReadBack::kNotRead;  // the helper's, until it gives the copy back
  std::string readFailure;  // the system's words for a read-back that failed, the helper's too
};

// What the run knows will bear the copy's name once it gets it: the copy,
// read to its end as it was written, marked as still without its name.
KnownName MadeName(const WaitingCopy& waiting);

// What the run and the helper thread share, each touching it only under
// the guard: the copies handed over to be flushed and read back, which are
// the helper's own from the hand-over until it gives them back with their
// results, and how far it got, for the progress line.
struct FlushShare {
  Guard guard;
  std::condition_variable_any changed;
  std::vector<WaitingCopy> copies TOLVEX_GUARDED_BY(guard);
  std::vector<Status> results TOLVEX_GUARDED_BY(guard);  // one for each copy
  double seconds TOLVEX_GUARDED_BY(guard) = 0;           // how long the flush took
  std::uint64_t toVerify TOLVEX_GUARDED_BY(guard) = 0;   // bytes handed over
  std::uint64_t verified TOLVEX_GUARDED_BY(guard) = 0;   // of them read back so far
  bool working TOLVEX_GUARDED_BY(guard) = false;         // flushing what it was handed
  bool stop TOLVEX_GUARDED_BY(guard) = false;            // the helper is to end
  bool stopReading TOLVEX_GUARDED_BY(guard) = false;     // a user's stop: no more read-backs
  // The room the helper reads copies back through, the helper's alone
  // (set before the thread starts, never moved), and its size.
  unsigned char* room = nullptr;
  std::size_t roomBytes = 0;
};

// A read-back past the system's memory (O_DIRECT) reads what it is asked,
// with nothing read ahead, so it asks for a MiB at a time: in reads of
// 64 KiB one after the other it took twice as long over 200 x 8 MB, and a
// MiB a read through memory, after the drop, took as long as the direct
// ones (docs/benchmarks.md, "What each change bought"). Where the system
// has several reads at the disk at once, the room holds each in a part of
// its own (platform.h's ReadBackCopies).
constexpr std::size_t kReadBackBytes = std::size_t{1} << 20;

// The read-back's own room, on a boundary of kReadBackAlignment.
struct alignas(kReadBackAlignment) ReadBackRoom {
  unsigned char bytes[kReadBackBytes];
};

// The helper thread that flushes each batch, and what it shares. Stopped
// and joined when the batch goes. Where no thread can be had, the run
// flushes each batch itself, as it is handed over. All but the share is
// the run's alone.
using Flusher = HelperOwner<FlushShare>;

// The copies waiting for their names, in listing order: those handed to
// the helper (in its share, counted here), then those being gathered.
struct Batch {
  BatchLimits limits;
  bool overlap = true;  // false: too few files may be open to gather while one is flushed
  DiskPace pace;  // as its flushes showed it
  std::size_t flushingCopies = 0;  // handed to the helper, not yet taken back
  std::uint64_t flushingBytes = 0;
  double flushingGathered = 0;  // seconds the run took to gather them
  std::vector<WaitingCopy> gathering;
  std::uint64_t gatheringBytes = 0;
  Clock::time_point started;  // of the gathering
  WaitedFor waitedFor;        // the names the copies of both wait for
  // The read-back's room, where memory for it could be had; it outlives
  // the helper that reads through it.
  std::unique_ptr<ReadBackRoom> readBackRoom;
  Flusher flusher;
};

// Shares out `copiesOpenAtOnce` between the batch being flushed and the
// one being gathered; the copies are read back through a room of their
// own, or, where no memory can be had for it, through `piece`, a piece of
// the run's buffer (kPieceBytes, on a boundary of kReadBackAlignment) that
// nothing else reads into.
void StartBatch(Batch* batch, std::size_t copiesOpenAtOnce, unsigned char* piece);

// Puts a written copy in the batch being gathered.
void AddCopy(Batch* batch, WaitingCopy waiting);

// How many copies wait for their names.
std::size_t CopiesWaiting(const Batch& batch);

// Hands the gathered copies to the helper, starting it the first time;
// where there is no helper, flushes them at once.
void HandOver(Batch* batch);

// Whether the helper has finished what it was handed.
bool FlushDone(Batch* batch);

// Waits for the helper to finish what it was handed and takes it back: the
// copies in listing order, whether each is durable, and what its read-back
// found. Nothing when none was handed. While it waits, the progress line
// tells the bytes read back, after `named` copies of the run; a stop that
// comes meanwhile ends the read-backs: the copy being read back, and those
// after it, are left unverified (ReadBack::kStopped).
void TakeBackFlushed(Batch* batch, long long named, std::vector<WaitingCopy>* copies,
                     std::vector<Status>* durable);

// Whether the batch being gathered is due now: as a quick disk's only where
// a helper flushes while the run gathers.
Due GatheringDue(const Batch& batch);

// Whether a copy of `size` bytes starts its write-back at its end, where it
// is not started along the way (a large copy's every kWriteBackBytes): on a
// disk that is not quick, or for a copy of this many bytes or more, whose
// write-back is worth a request of its own.
constexpr std::uint64_t kOwnWriteBackBytes = kMiB;
bool StartsOwnWriteBack(const Batch& batch, std::uint64_t size);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_BATCH_H
