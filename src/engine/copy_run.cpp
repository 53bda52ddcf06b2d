// The copy run: every matching file of the source folder, one at a time,
// streamed through the run's one buffer into a copy that gets its
// time-stamp name only once its data and times are on stable storage, so
// that a power cut never leaves a name without its whole picture.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "engine/batch.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/name_holder.h"
#include "engine/progress.h"
#include "engine/transfer.h"

namespace {

// What the run holds from its first entry to its end.
struct Run {
  const RunSettings* settings = nullptr;
  Judge judge;  // with the run's one buffer
  Batch batch;
  Tally tally;
  std::string handlesPath;  // the file the run ended at for want of a file handle
  bool leftBehind = false;  // a picture was skipped that is not in the destination
  std::string stoppedPath;  // the file a stop came before, or during its copy
  std::uint64_t largest = 0;  // the largest file the destination holds
  std::string tooLargePath;   // the file the run ended at as too large for it
};

// The exit statuses: every picture is in the destination; the run was cut
// short; the run looked at every file but left at least one behind, which a
// script that formats the card on 0 must not take for a finished copy.
constexpr int kEveryPicture = 0;
constexpr int kCutShort = 1;
constexpr int kPictureLeftBehind = 2;

// Reports a file the run skips without a copy, and keeps that one was left
// behind. Always true: the run goes on.
bool LeaveBehind(Run* run, const std::string& line) {
  PrintLine(line);
  run->leftBehind = true;
  return true;
}

// A copy's data goes to its disk as soon as it is written (a large copy's
// this much at a time), so that the disk never waits for the next flush
// and a large copy's unwritten pages never pile up in memory. It keeps a
// slow disk writing all the time, at some cost on a fast one (the figures,
// and what else was tried: docs/benchmarks.md, "Every copy's write-back
// started at once").
constexpr std::uint64_t kWriteBackBytes = 8 * kMiB;

// A rerun over many pictures keeps this many files its skips relied on,
// at most, before it makes them durable.
constexpr std::size_t kMostRelied = 4096;

SearchPattern MakeSearchPattern(const RunSettings& settings) {
  return SearchPattern{settings.sourceDir, "*." + settings.extension};
}

// Ends the run at a copy that could not be made: the copies before it, still
// waiting, are named first, so the report names the first copy in listing
// order that could not be made, and every copy before it is on the disk.
// Returns false, the answer that ends the run, so that a step ends with
// `return EndAt(run, path);`: it decides nothing itself.
bool EndAt(Run* run, const std::string& path) {
  (void)SettleBatch(&run->batch, &run->judge, &run->tally);
  return Failed(&run->tally, path);
}

// Ends the run for want of a file handle to open `path`, once the copies
// before it have their names. Returns false, the answer that ends the run,
// whatever the batch's settling gave: the want of handles is the report.
bool EndWithoutHandles(Run* run, const std::string& path) {
  (void)SettleBatch(&run->batch, &run->judge, &run->tally);
  if (run->handlesPath.empty()) {
    run->handlesPath = path;
  }
  return false;
}

// Makes what the skips relied on durable, and the names given: a picture
// skipped as there already is only as safe as the file under its name, which
// an earlier run killed before its last flush, or another program, may have
// left in memory alone. False, with the path kept for the report, when it
// cannot be.
bool SyncRelied(Run* run) {
  std::string failed;
  const bool files =
      SyncFoundFiles(run->tally.relied, &failed) == Status::kOk || Failed(&run->tally, failed);
  run->tally.relied.clear();
  const std::string& folder = run->settings->destinationDir;
  return (SyncFolder(folder) == Status::kOk || Failed(&run->tally, folder)) && files;
}

// A skip relies on the file under the name `path`. False when the run ends
// there.
bool RelyOn(Run* run, const std::string& path) {
  run->tally.relied.push_back(path);
  if (run->tally.relied.size() < kMostRelied) {
    return true;
  }
  const bool settled = SettleBatch(&run->batch, &run->judge, &run->tally);  // the names before
  return SyncRelied(run) && settled;
}

// Ends the run at the source `path`, too large for the destination's file
// system, once the copies before it have their names. Returns false, the
// answer that ends the run, whatever the batch's settling gave: the file too
// large is the report.
bool EndTooLarge(Run* run, const std::string& path) {
  (void)SettleBatch(&run->batch, &run->judge, &run->tally);
  run->tooLargePath = path;
  return false;
}

// Runs `open` once more when it found no file handle to spare, after the
// copies waiting, which hold most of the run's handles, are named and
// closed.
template <typename Open>
Status WithHandles(Run* run, Open open) {
  const Status status = open();
  if (status != Status::kNoHandles || !SettleBatch(&run->batch, &run->judge, &run->tally)) {
    return status;
  }
  return open();
}

enum class Written { kWhole, kUnreadable, kTooLarge, kFailed, kStopped };

// Writes the source, its first piece (in the buffer) and then the rest,
// piece by piece, into the copy that is to be named `path`. The "writing"
// line comes once the source is read to its end, or at a write that fails
// before then, so that a source that cannot be read in full shows "unable
// to read file" alone, whatever its size.
Written WriteSource(Picture* source, std::FILE* copy, const std::string& path,
                    TransferBuffer* buffer) {
  // The picture part holds the source's first piece only while no other
  // picture has read into it: a copy named since it was read (the batch
  // settled for a file handle) may have been compared through it. Read
  // again then, never written as the source's.
  if (!HoldFirstPiece(source, buffer)) {
    return Written::kUnreadable;
  }
  bool shown = false;
  const auto show = [&] {
    if (!shown) {
      PrintLine("writing " + path);
      shown = true;
    }
  };
  std::size_t length = source->held;
  std::uint64_t started = 0;  // the write-back started up to here
  for (;;) {
    // A stop discards the copy, whatever its size, rather than finish it:
    // the run ends within a piece's time, and no "writing" line stands for
    // a copy that is not made.
    if (StopAsked()) {
      return Written::kStopped;
    }
    const bool last = source->position == source->size;
    if (last) {
      show();
    }
    const Status wrote = WriteToCopy(copy, PicturePart(*buffer), length);
    if (wrote != Status::kOk) {
      show();
      return wrote == Status::kTooLarge ? Written::kTooLarge : Written::kFailed;
    }
    if (source->position - started >= kWriteBackBytes || last) {
      StartWriteBack(copy, started, source->position - started);
      started = source->position;
    }
    if (last) {
      return Written::kWhole;
    }
    ShowCopyProgress(source->position);
    if (!ReadNextPiece(source, buffer, &length)) {
      return Written::kUnreadable;
    }
  }
}

// Takes up one entry of the listing. False when the run ends there.
bool CopyEntry(const SourceEntry& entry, Run* run) {
  const RunSettings& settings = *run->settings;
  // 1. Open the source. What is copied is what it holds now, however much
  // the listing saw.
  const std::string sourcePath = settings.sourceDir + entry.name;
  if (!entry.described) {
    return LeaveBehind(run, "unable to open file " + entry.name);
  }
  std::FILE* opened = nullptr;
  Picture source;
  const Status open =
      WithHandles(run, [&] { return OpenForReading(sourcePath, &opened, &source.size); });
  if (open == Status::kNoHandles) {
    return EndWithoutHandles(run, sourcePath);
  }
  if (open != Status::kOk) {
    return LeaveBehind(run, "unable to open file " + entry.name);
  }
  const ReadFile file(opened);
  source.file = opened;
  // 2. Name the copy after the source's modification time.
  std::string destinationPath;
  if (!MakeStampName(entry.lastWriteTime, settings, &destinationPath)) {
    return LeaveBehind(run, "unable to read the time of file " + entry.name);
  }
  // 3. Never overwrite, and never drop a picture: this picture under the
  // name means it is there already; another picture of the same second
  // sends the copy on to the next numbered name. A copy still waiting for
  // a name gets it first, so that the look-up sees it. What bears a name
  // that could not be opened for want of a handle is asked once more, with
  // the copies waiting named and closed.
  unsigned number = 0;
  NameHolder holder = NameHolder::kBlocked;
  const auto settleWaiting = [run](const std::string& path) {
    return !Waits(run->batch, path) || SettleBatch(&run->batch, &run->judge, &run->tally);
  };
  const auto choose = [&] {
    return ChooseName(&source, entry.lastWriteTime, &destinationPath, &number, &holder, &run->judge,
                      settleWaiting);
  };
  if (!choose() || (holder == NameHolder::kUntold &&
                    (!SettleBatch(&run->batch, &run->judge, &run->tally) || !choose()))) {
    return false;
  }
  if (holder == NameHolder::kUntold) {
    return EndWithoutHandles(run, destinationPath);
  }
  if (holder == NameHolder::kThisPicture) {
    PrintSkipped();
    return RelyOn(run, destinationPath);
  }
  // 4. A file larger than the destination's file system holds is never
  // begun. Read the source's first piece, if the names did not need it.
  if (source.size > run->largest) {
    return EndTooLarge(run, sourcePath);
  }
  PrintLine("reading " + sourcePath);
  if (!HoldFirstPiece(&source, &run->judge.buffer)) {
    return LeaveBehind(run, "unable to read file " + entry.name);
  }
  // 5. Start the copy; a name blocked by what is not a readable file counts
  // as a copy that cannot be created.
  WaitingCopy waiting;
  const Status created = holder != NameHolder::kFree ? Status::kExists : WithHandles(run, [&] {
    return OpenNewCopy(destinationPath, &waiting.copy);
  });
  if (created == Status::kNoHandles) {
    return EndWithoutHandles(run, destinationPath);
  }
  if (created != Status::kOk) {
    return EndAt(run, destinationPath);
  }
  // 6. Write it whole, piece by piece. No incomplete copy is ever left
  // under the name: the copy has none yet.
  // The copies made so far count, named or still waiting for their flush:
  // those the user has seen written.
  BeginCopyProgress(source.size,
                    run->tally.named + static_cast<long long>(run->batch.flushing.size() +
                                                              run->batch.gathering.size()));
  const Written written =
      WriteSource(&source, waiting.copy.stream, destinationPath, &run->judge.buffer);
  EndCopyProgress(source.position);
  switch (written) {
    case Written::kWhole:
      break;
    case Written::kUnreadable:
      DiscardNewCopy(&waiting.copy);
      return LeaveBehind(run, "unable to read file " + entry.name);
    case Written::kTooLarge:
      DiscardNewCopy(&waiting.copy);
      return EndTooLarge(run, sourcePath);
    case Written::kFailed:
      DiscardNewCopy(&waiting.copy);
      return EndAt(run, destinationPath);
    case Written::kStopped:
      DiscardNewCopy(&waiting.copy);
      run->stoppedPath = sourcePath;
      return false;
  }
  // 7. Carry the time over; a copy whose times could not be set is still a
  // whole copy.
  CarryOverTimes(waiting.copy.stream, entry.lastWriteTime);
  // 8. It waits for its name in the batch, and the run knows what will
  // bear that name.
  waiting.second = entry.lastWriteTime;
  waiting.number = number;
  waiting.size = source.size;
  waiting.digest = source.digest;
  waiting.contentDigest = source.contentDigest;  // read to its end
  KnownName made;
  made.size = source.size;
  made.digest = source.digest;
  made.digested = true;
  made.contentDigest = source.contentDigest;
  made.digestedWhole = true;
  Remember(&run->judge.known, waiting.second, number, made);
  AddCopy(&run->batch, std::move(waiting));
  return true;
}

// Whether a stop was asked for before `entry` was taken up; then no new
// picture is started.
bool StopsBefore(const SourceEntry& entry, Run* run) {
  if (!StopAsked()) {
    return false;
  }
  run->stoppedPath = run->settings->sourceDir + entry.name;
  return true;
}

}  // namespace

int RunCopy(const RunSettings& settings) {
  // 1. The first matching entry, or nothing to do. A folder that is there
  // but cannot be read is never taken for an empty one.
  Listing* listing = nullptr;
  SourceEntry entry;
  const Status first = ListFirst(MakeSearchPattern(settings), &listing, &entry);
  if (first == Status::kNotFound) {
    PrintLine("No files found");
    return kEveryPicture;
  }
  if (first != Status::kOk) {
    if (first == Status::kNoHandles) {
      PrintHandlesReport(settings.sourceDir);
    } else {
      PrintSourceReport(settings.sourceDir);
    }
    return kCutShort;
  }
  // 2. The run's one buffer, no copies yet and none waiting.
  StartProgress();
  Run run;
  run.settings = &settings;
  run.judge.settings = &settings;
  if (!TakeBuffer(&run.judge.buffer)) {
    ListClose(listing);
    PrintLine("not enough memory (RAM)...");
    return kCutShort;
  }
  // What runs that died left in the making goes first.
  RemoveLeftoverCopies(settings.destinationDir);
  run.largest = LargestFileIn(settings.destinationDir);
  StartBatch(&run.batch, NewCopiesOpenAtOnce());
  // 3. Every entry in the listing's order; a run-ending problem stops here,
  // and so does a listing that fails before its end. Before each entry the
  // copies flushed meanwhile get their names, and the batch gathered goes
  // to be flushed once it is due. A stop (Ctrl+C) ends it as a run-ending
  // problem does: the copies written so far still get their names.
  bool goesOn = true;
  Status listed = Status::kOk;
  do {
    goesOn = KeepMoving(&run.batch, &run.judge, &run.tally) && !StopsBefore(entry, &run) &&
             CopyEntry(entry, &run);
  } while (goesOn && (listed = ListNext(listing, &entry)) == Status::kOk);
  ListClose(listing);
  const bool unlisted = goesOn && listed != Status::kNotFound;
  // 4. Whatever the end, the copies made so far are durable under their
  // names before the last line is written: the rest of the batch, then the
  // files the skips relied on, then the names themselves.
  (void)SettleBatch(&run.batch, &run.judge, &run.tally);  // a copy it cannot make is kept
  ReleaseBuffer(&run.judge.buffer);
  if (run.tally.named > 0 || !run.tally.relied.empty()) {
    (void)SyncRelied(&run);  // a failure is kept for the report
  }
  // 5. The report of what ended the run, the first in listing order, or the
  // count.
  if (!run.tally.failedPath.empty()) {
    PrintDestinationReport(run.tally.failedPath);
    return kCutShort;
  }
  if (!run.tooLargePath.empty()) {
    PrintTooLargeReport(run.tooLargePath);
    return kCutShort;
  }
  if (!run.handlesPath.empty()) {
    PrintHandlesReport(run.handlesPath);
    return kCutShort;
  }
  if (unlisted) {
    PrintSourceReport(settings.sourceDir);
    return kCutShort;
  }
  if (!run.stoppedPath.empty()) {
    PrintStopReport(run.stoppedPath);
    return kCutShort;
  }
  PrintLine("");
  PrintLine(std::to_string(run.tally.named) + " files copied and renamed successfully.");
  return run.leftBehind ? kPictureLeftBehind : kEveryPicture;
}
