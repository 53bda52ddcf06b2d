// The copy run: every matching file of the source folder, one at a time,
// streamed through the run's one buffer into a copy that gets its
// time-stamp name only once the batch has made it durable and read it back
// (why: the barrier in naming.cpp's NameFlushedCopies).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include "engine/batch.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/hashing.h"
#include "engine/look_ahead.h"
#include "engine/mac_notes.h"
#include "engine/name_choice.h"
#include "engine/progress.h"
#include "engine/run.h"
#include "engine/settle.h"
#include "engine/stamp_name.h"
#include "engine/transfer.h"

namespace tolvex {

namespace {

// A copy's data goes to its disk as soon as it is written (a large copy's
// this much at a time), so that the disk never waits for the next flush
// and a large copy's unwritten pages never pile up in memory. It keeps a
// slow disk writing all the time, at some cost on a fast one (the figures,
// and what else was tried: docs/benchmarks.md, "Every copy's write-back
// started at once"), where a small copy's is left to its batch's flush
// (batch.h's StartsOwnWriteBack).
constexpr std::uint64_t kWriteBackBytes = 8 * kMiB;

// A rerun over many pictures keeps this many files its skips relied on,
// at most, before it makes them durable.
constexpr std::size_t kMostRelied = 4096;

// While pictures are found under their names, the run lists up to this
// many entries ahead of the one it takes up, and has each asked for ahead
// (look_ahead.h): enough to keep both disks reading while it compares. It
// lists again once half of them are taken up, so that the helper is handed
// several at a time and woken once for them, not once a file.
constexpr std::size_t kListedAhead = 8;

SearchPattern MakeSearchPattern(const RunSettings& settings) {
  return SearchPattern{settings.sourceDir, "*." + settings.extension};
}

// What a step of an entry comes to: the entry goes on to its next step, it
// is done with (the run goes on with the next entry), or the run ends.
enum class Step { kGoOn, kEntryDone, kRunEnds };

// An entry of the listing, with the time its copy's names are made of:
// stamped once, as it is listed.
struct ListedEntry {
  SourceEntry entry;
  PictureTime time;
  bool stamped = false;  // false: its time has no stamp (or was not told)
};

ListedEntry Listed(SourceEntry entry) {
  ListedEntry listed;
  listed.time.second = entry.lastWriteTime;
  listed.stamped = entry.described && MakeStamp(entry.lastWriteTime, &listed.time.stamp);
  listed.entry = std::move(entry);
  return listed;
}

// One entry of the listing on its way to the batch.
struct EntryCopy {
  const ListedEntry* listed = nullptr;
  std::string sourcePath;
  BufferedFile source;  // open from step 1 on
  ReadingOwner file;    // closes the source on every way out
  FileState opened;     // the source as it was when opened
  std::string destinationPath;
  unsigned number = 0;  // the copy number of the name
  NameVerdict verdict = NameVerdict::kBlocked;
  std::string blocked;  // the system's words for a name that could not be judged
  WaitingCopy waiting;  // the copy, from its start on
};

// Gives up on an entry: reports the file the run passes over without a
// copy (`what` and its bare name), and keeps it, with its whole path and
// the system's words for it, for the report of what the run left behind;
// the run goes on with the next entry.
Step GiveUpOn(Run* run, const EntryCopy& copy, const std::string& what,
              const std::string& reason = "") {
  PrintLine(what + copy.listed->entry.name);
  run->leftBehind.push_back(LeftBehind{what + copy.sourcePath, reason});
  return Step::kEntryDone;
}

// Ends the run at `path` for `why`, the system's words for it `reason`: the
// copies before it, still waiting, are named first, so the report names
// the first file in listing order that ended the run, and every copy
// before it is on the disk. A copy the batch cannot make is kept in the
// run as its end, before this one.
Step EndsAt(Run* run, End why, const std::string& path, const std::string& reason = "") {
  (void)SettleBatch(run);  // a failure is the run's end, kept by the batch
  NoteEnd(run, why, path, reason);
  return Step::kRunEnds;
}

// Makes what the skips relied on durable, and the names given: a picture
// skipped as there already is only as safe as the file under its name, which
// an earlier run killed before its last flush, or another program, may have
// left in memory alone. False, with the path kept as the run's end, when it
// cannot be.
bool SyncRelied(Run* run) {
  std::string failed;  // the first file or folder not made durable
  std::string reason;
  ForgetSystemReason();
  if (SyncFoundFiles(run->relied, &failed) != Status::kOk) {
    reason = SystemReason();
  }
  run->relied.clear();
  const std::string& folder = run->settings->destinationDir;
  ForgetSystemReason();
  if (SyncFolder(folder) != Status::kOk && failed.empty()) {
    failed = folder;
    reason = SystemReason();
  }
  if (!failed.empty()) {
    NoteEnd(run, End::kDestination, failed, reason);
  }
  return failed.empty();
}

// A skip relies on the file under the name `path`.
Step RelyOn(Run* run, const std::string& path) {
  run->relied.push_back(path);
  if (run->relied.size() < kMostRelied) {
    return Step::kEntryDone;
  }
  const bool settled = SettleBatch(run);  // the names before
  return SyncRelied(run) && settled ? Step::kEntryDone : Step::kRunEnds;
}

// Runs `open` once more when it found no file handle to spare, after the
// copies waiting, which hold most of the run's handles, are named and
// closed.
template <typename Open>
Status WithHandles(Run* run, Open open) {
  const Status status = open();
  if (status != Status::kNoHandles || !SettleBatch(run)) {
    return status;
  }
  return open();
}

enum class Written { kWhole, kUnreadable, kTooLarge, kFailed, kStopped };

// Whether the source, read to its end, is still as it was when it was
// opened, and still the file its name `path` names: its size and
// modification time, asked again through the open file, then the file
// under the name. A picture another program changed while it was read (a
// camera still writing it, an editor saving over it) left no one picture
// in the copy: the first megabyte of a file that grew to two, or the start
// of one version and the end of another. One that another file was renamed
// over meanwhile (a program that saves a new version beside it, then moves
// it into its place) still reads as it was, to the end, and has its size
// and time; but the picture under the name is now another, which would go
// uncopied, counted as copied or found there. The copy is then not made,
// nor the picture skipped.
bool HeldStill(const BufferedFile& source, const FileState& opened, const std::string& path) {
  FileState now;
  return StateOfOpenFile(source.file, &now) == Status::kOk && opened.size == source.size &&
         now.size == source.size && now.modified == opened.modified &&
         StillUnderName(source.file, path) == Status::kOk;
}

// Writes the source, its first piece (in the buffer) and then the rest,
// piece by piece, into the copy that is to be named `path`, and digests
// each piece on its way (`written`), for the copy's read-back; a write
// that fails leaves the system's words for it in `failure`. A large copy's
// write-back is started every kWriteBackBytes, and, with `ownWriteBack`,
// the rest at its end. The
// "writing" line comes once the source is read to its end and found as it
// was `opened`, still under its name `sourcePath`, or at a write that
// fails before then, so that a source that cannot be read in full, or
// changed or was replaced while it was read, shows "unable to read file"
// alone, whatever its size.
Written WriteSource(BufferedFile* source, const FileState& opened, const std::string& sourcePath,
                    std::FILE* copy, const std::string& path, TransferBuffer* buffer,
                    bool ownWriteBack, ContentHash* written, std::string* failure) {
  // The file part holds the source's first piece only while no other file
  // has read into it: a copy named since it was read (the batch settled
  // for a file handle) may have been compared through it. Read again then,
  // never written as the source's.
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
  XXH3_state_t hash;
  BeginHash(&hash);
  for (;;) {
    // A stop discards the copy, whatever its size, rather than finish it:
    // the run ends within a piece's time, and no "writing" line stands for
    // a copy that is not made.
    if (StopAsked()) {
      return Written::kStopped;
    }
    const bool last = source->position == source->size;
    if (last) {
      if (!HeldStill(*source, opened, sourcePath)) {
        return Written::kUnreadable;
      }
      show();
    }
    HashBytes(&hash, FilePart(*buffer), length);
    ForgetSystemReason();
    const Status wrote = WriteToCopy(copy, FilePart(*buffer), length);
    if (wrote != Status::kOk) {
      *failure = SystemReason();
      show();
      return wrote == Status::kTooLarge ? Written::kTooLarge : Written::kFailed;
    }
    if (source->position - started >= kWriteBackBytes || (last && ownWriteBack)) {
      StartWriteBack(copy, started, source->position - started);
      started = source->position;
    }
    if (last) {
      *written = HashOf(hash);
      return Written::kWhole;
    }
    ShowCopyProgress(source->position);
    if (!ReadNextPiece(source, buffer, &length)) {
      return Written::kUnreadable;
    }
  }
}

// 1. Opens the source. What is copied is what it holds now, however much
// the listing saw.
Step OpenSource(Run* run, EntryCopy* copy) {
  const SourceEntry& entry = copy->listed->entry;
  copy->sourcePath = run->settings->sourceDir + entry.name;
  if (!entry.described) {
    return GiveUpOn(run, *copy, "unable to open file ");
  }
  std::FILE* opened = nullptr;
  ForgetSystemReason();
  const Status open = WithHandles(
      run, [&] { return OpenForReading(copy->sourcePath, &opened, &copy->source.size); });
  if (open == Status::kNoHandles) {
    return EndsAt(run, End::kNoHandles, copy->sourcePath, SystemReason());
  }
  if (open != Status::kOk) {
    return GiveUpOn(run, *copy, "unable to open file ", SystemReason());
  }
  copy->file.reset(opened);
  copy->source.file = opened;
  copy->source.stops = true;  // nothing of its copy is made yet
  if (StateOfOpenFile(opened, &copy->opened) != Status::kOk) {
    return GiveUpOn(run, *copy, "unable to open file ");
  }
  return Step::kGoOn;
}

// 2. Passes over a Mac's notes on a file (mac_notes.h): they would take a
// picture's name with their own time. Not a picture, they are neither
// copied nor counted nor left behind.
Step PassOverMacNotes(Run* run, EntryCopy* copy) {
  const std::string& name = copy->listed->entry.name;
  if (name.compare(0, 2, "._") != 0 || !HoldFirstPiece(&copy->source, &run->buffer) ||
      !IsMacNotes(name, FilePart(run->buffer), copy->source.held)) {
    return Step::kGoOn;  // a source that cannot be read shows so when it is copied
  }
  PrintLine("passing over the Mac's metadata file " + name);
  return Step::kEntryDone;
}

// 3. Names the copy after the source's modification time, and 4. never
// overwrites, and never drops a picture: this picture under the name means
// it is there already; another picture of the same second sends the copy
// on to the next numbered name. A copy still waiting for a name the choice
// meets gets it first, so that the disk is asked what bears it then. What
// bears a name that could not be opened for want of a handle is asked once
// more, with the copies waiting named and closed.
Step ChooseCopyName(Run* run, EntryCopy* copy) {
  const ListedEntry& listed = *copy->listed;
  if (!listed.stamped) {
    return GiveUpOn(run, *copy, "unable to read the time of file ");
  }
  // A name a copy waits for, or whose file found no handle (once), is asked
  // again once the copies waiting are named, from that name on: the
  // numbers before it are known to bear other pictures.
  bool settledForHandles = false;
  for (;;) {
    ForgetSystemReason();
    copy->verdict = ChooseName(&copy->source, listed.time, NamingOf(run, true), &copy->number,
                               &copy->destinationPath);
    copy->blocked = SystemReason();
    const bool again =
        copy->verdict == NameVerdict::kWaitedFor ||
        (copy->verdict == NameVerdict::kNoHandleFree && !settledForHandles);
    if (!again) {
      break;
    }
    settledForHandles = settledForHandles || copy->verdict == NameVerdict::kNoHandleFree;
    if (!SettleBatch(run)) {
      return Step::kRunEnds;  // the copy it could not make is the run's end
    }
  }
  if (copy->verdict == NameVerdict::kStopped) {
    return EndsAt(run, End::kStopped, copy->sourcePath);
  }
  if (copy->verdict == NameVerdict::kNoHandleFree) {
    return EndsAt(run, End::kNoHandles, copy->destinationPath, copy->blocked);
  }
  if (copy->verdict == NameVerdict::kThisPicture) {
    // Compared to its end: a source that changed meanwhile, or another
    // file now under its name, may no longer be the picture found there.
    // (With the source's time again, where its own had moved: made durable
    // with the file.)
    if (!HeldStill(copy->source, copy->opened, copy->sourcePath)) {
      return GiveUpOn(run, *copy, "unable to read file ");
    }
    PrintSkipped();
    ++run->there;
    // A large picture's comparison is long reads of two files in order,
    // which the system reads ahead of on its own; reading other files
    // ahead then only takes the disks from them.
    run->readsAhead = copy->source.size <= kAheadBytes;
    return RelyOn(run, copy->destinationPath);
  }
  return Step::kGoOn;
}

// 5. Writes the copy: a file larger than the destination's file
// system holds is never begun; then the source's first piece is read, if
// the names did not need it; the copy is started (a name blocked by what
// is not a readable file counts as a copy that cannot be created) and
// written whole, piece by piece. No incomplete copy is ever left under the
// name: the copy has none yet.
Step WriteCopy(Run* run, EntryCopy* copy) {
  if (copy->source.size > run->largest) {
    return EndsAt(run, End::kTooLarge, copy->sourcePath);
  }
  PrintLine("reading " + copy->sourcePath);
  if (!HoldFirstPiece(&copy->source, &run->buffer)) {
    return GiveUpOn(run, *copy, "unable to read file ");
  }
  OwnedCopy& owned = copy->waiting.copy;
  owned = NewOwnedCopy();
  NewCopy& made = *owned;
  ForgetSystemReason();
  const Status created =
      copy->verdict != NameVerdict::kFree
          ? Status::kExists
          : WithHandles(run, [&] { return OpenNewCopy(copy->destinationPath, &made); });
  // A name blocked by what could not be judged tells the system's words of
  // that; a copy that could not be started, of its start.
  const std::string reason = copy->verdict != NameVerdict::kFree ? copy->blocked : SystemReason();
  if (created == Status::kNoHandles) {
    return EndsAt(run, End::kNoHandles, copy->destinationPath, reason);
  }
  if (created != Status::kOk) {
    return EndsAt(run, End::kDestination, copy->destinationPath, reason);
  }
  // The copies made so far count, named or still waiting for their flush:
  // those the user has seen written.
  BeginCopyProgress(copy->source.size,
                    run->named + static_cast<long long>(CopiesWaiting(run->batch)));
  std::string failure;
  const Written written =
      WriteSource(&copy->source, copy->opened, copy->sourcePath, made.stream,
                  copy->destinationPath, &run->buffer,
                  StartsOwnWriteBack(run->batch, copy->source.size), &copy->waiting.written,
                  &failure);
  EndCopyProgress(copy->source.position);
  if (written != Written::kWhole) {
    owned.reset();
  }
  switch (written) {
    case Written::kWhole:
      break;
    case Written::kUnreadable:
      return GiveUpOn(run, *copy, "unable to read file ");
    case Written::kTooLarge:
      return EndsAt(run, End::kTooLarge, copy->sourcePath, failure);
    case Written::kFailed:
      return EndsAt(run, End::kDestination, copy->destinationPath, failure);
    case Written::kStopped:
      return EndsAt(run, End::kStopped, copy->sourcePath);
  }
  // The copy keeps the source's modification time, as its last-access time
  // too; one whose times could not be set is still a whole copy.
  (void)SetFileTimes(made.stream, copy->listed->time.second, copy->listed->time.second);
  return Step::kGoOn;
}

// 6. Hands the copy to the batch, where it waits for its name; the run
// knows what will bear that name.
void HandToBatch(Run* run, EntryCopy* copy) {
  WaitingCopy& waiting = copy->waiting;
  waiting.sourcePath = copy->sourcePath;
  waiting.time = copy->listed->time;
  waiting.number = copy->number;
  waiting.size = copy->source.size;
  waiting.digest = copy->source.digest;
  waiting.contentSample = copy->source.contentSample;  // read to its end
  Remember(&run->known, waiting.time.stamp, waiting.number, MadeName(waiting));
  AddCopy(&run->batch, std::move(waiting));
  run->readsAhead = false;
}

// Takes up one entry of the listing. False when the run ends there.
bool CopyEntry(const ListedEntry& listed, Run* run) {
  EntryCopy copy;
  copy.listed = &listed;
  Step step = OpenSource(run, &copy);
  if (step == Step::kGoOn) {
    step = PassOverMacNotes(run, &copy);
  }
  if (step == Step::kGoOn) {
    step = ChooseCopyName(run, &copy);
  }
  if (step == Step::kGoOn) {
    step = WriteCopy(run, &copy);
  }
  if (step == Step::kGoOn) {
    HandToBatch(run, &copy);
  }
  return step != Step::kRunEnds;
}

// Whether a stop was asked for before `entry` was taken up; then no new
// picture is started.
bool StopsBefore(const SourceEntry& entry, Run* run) {
  if (!StopAsked()) {
    return false;
  }
  (void)EndsAt(run, End::kStopped, run->settings->sourceDir + entry.name);
  return true;
}

// The run begins: lists the first matching entry. False where there is
// nothing to copy (its line written, status 0) or the folder cannot be
// listed (its report written, status 1): a folder that is not there (a
// mistyped name, a card not in its reader, a share offline), or is there
// but cannot be read, is never taken for an empty one, which a script
// would take for a card copied whole.
bool ListFirstEntry(const RunSettings& settings, Listing** listing, SourceEntry* entry,
                    int* status) {
  ForgetSystemReason();
  const Status first = ListFirst(MakeSearchPattern(settings), listing, entry);
  if (first == Status::kOk) {
    return true;
  }
  if (first == Status::kEnd) {
    PrintLine("No files found");
    *status = kEveryPicture;
  } else {
    PrintEndReport(first == Status::kNoHandles ? End::kNoHandles : End::kSourceUnlisted,
                   settings.sourceDir, SystemReason());
    *status = kCutShort;
  }
  return false;
}

// The run's start: its one buffer, no copies yet and none waiting, what runs that
// died left in the making removed first, and how far each second's
// numbers reach in the destination. False when there is no memory for the
// buffer; a destination that cannot be listed is kept as the run's end.
bool StartRun(Run* run) {
  if (!TakeBuffer(&run->buffer)) {
    return false;
  }
  const std::string& destination = run->settings->destinationDir;
  RemoveLeftoverCopies(destination);
  ForgetSystemReason();
  const Status listed = LearnListedNames(*run->settings, &run->known);
  if (listed != Status::kOk) {
    NoteEnd(run, listed == Status::kNoHandles ? End::kNoHandles : End::kDestination, destination,
            SystemReason());
  }
  run->largest = LargestFileIn(destination);
  StartBatch(&run->batch, NewCopiesOpenAtOnce(), ReadBackPart(run->buffer));
  return true;
}

// Has the look-ahead ask for `entry` and for the file under its name (its
// first, the one most pictures bear), as the run will read them. A second
// the run knows already is judged from what it knows, mostly without a
// read: its names are not asked for.
void AskAheadFor(const ListedEntry& listed, const Run& run, LookAhead* ahead) {
  AskAhead(ahead, run.settings->sourceDir + listed.entry.name);
  if (listed.stamped && !KnowsSecond(run.known, listed.time.stamp)) {
    AskAhead(ahead, StampedName(*run.settings, listed.time.stamp));
  }
}

// The run's walk: every entry in the listing's order, from `first` on; a run-ending
// problem stops here, and so does a listing that fails before its end.
// Before each entry the copies flushed meanwhile get their names, and the
// batch gathered goes to be flushed once it is due. A stop (Ctrl+C) ends
// it as a run-ending problem does: the copies written so far still get
// their names. While pictures are found there already, the entries after
// the one taken up are listed and asked for ahead; a listing that fails
// there still ends the run only after the entries before. Closes the
// listing.
void CopyEveryEntry(Listing* listing, SourceEntry* first, Run* run) {
  std::deque<ListedEntry> listed;  // from the entry taken up next on
  listed.push_back(Listed(std::move(*first)));
  std::size_t asked = 1;  // of them, those asked for ahead (or taken up)
  LookAhead ahead;
  Status next = Status::kOk;
  std::string unlisted;  // the system's words for a listing that failed
  bool goesOn = true;
  while (goesOn) {
    // The next entry is listed once the one before is done with; while
    // pictures are found there, the entries ahead in groups.
    const std::size_t least = run->readsAhead ? kListedAhead / 2 : 0;
    const std::size_t most = run->readsAhead ? kListedAhead + 1 : 1;
    if (listed.size() <= least) {
      while (next == Status::kOk && listed.size() < most) {
        SourceEntry entry;
        ForgetSystemReason();
        next = ListNext(listing, &entry);
        if (next == Status::kOk) {
          listed.push_back(Listed(std::move(entry)));
        } else if (next != Status::kEnd) {
          unlisted = SystemReason();
        }
      }
    }
    if (listed.empty()) {
      break;
    }
    if (run->readsAhead) {
      // The entry taken up now is read at once, by the run itself.
      for (asked = std::max<std::size_t>(asked, 1); asked < listed.size(); ++asked) {
        AskAheadFor(listed[asked], *run, &ahead);
      }
    }
    const ListedEntry entry = std::move(listed.front());
    listed.pop_front();
    asked = asked > 0 ? asked - 1 : 0;
    goesOn = AdvanceBatch(run) && !StopsBefore(entry.entry, run) && CopyEntry(entry, run);
    EntryDoneProgress(entry.entry.size);
  }
  ListClose(listing);
  if (goesOn && next != Status::kEnd) {
    NoteEnd(run, End::kSourceUnlisted, run->settings->sourceDir, unlisted);
  }
}

// The run's end: whatever it was, the copies made so far are durable under their
// names before the last line is written: the rest of the batch, then the
// files the skips relied on, then the names themselves. A failure of
// either is kept as the run's end.
void MakeDurable(Run* run) {
  (void)SettleBatch(run);
  ReleaseBuffer(&run->buffer);
  if (run->named > 0 || !run->relied.empty()) {
    (void)SyncRelied(run);
  }
}

// The run's last lines: the report of what ended it, or its count and the files it left
// behind; and its status.
int ReportEnd(const Run& run) {
  if (run.end != End::kNone) {
    PrintEndReport(run.end, run.endPath, run.endReason);
    return kCutShort;
  }
  PrintLine("");
  PrintLine(std::to_string(run.named) + " files copied and renamed successfully.");
  if (run.leftBehind.empty()) {
    return kEveryPicture;
  }
  PrintLeftBehind(run.leftBehind);
  return kPictureNotCopied;
}

}  // namespace

int RunCopy(const RunSettings& settings, RunOutcome* outcome) {
  RunOutcome came;
  Listing* listing = nullptr;
  SourceEntry entry;
  came.status = kEveryPicture;
  if (ListFirstEntry(settings, &listing, &entry, &came.status)) {
    StartProgress();
    Run run;
    run.settings = &settings;
    if (!StartRun(&run)) {
      ListClose(listing);
      PrintLine("not enough memory (RAM)...");
      came.status = kCutShort;
    } else {
      if (run.end == End::kNone) {
        CopyEveryEntry(listing, &entry, &run);
      } else {
        ListClose(listing);
      }
      MakeDurable(&run);
      came.status = ReportEnd(run);
      came.copied = run.named;
      came.there = run.there;
      came.leftBehind = std::move(run.leftBehind);
    }
  }
  const int status = came.status;
  if (outcome != nullptr) {
    *outcome = std::move(came);
  }
  return status;
}

}  // namespace tolvex
