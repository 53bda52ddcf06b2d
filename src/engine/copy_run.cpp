// The copy run: every matching file of the source folder, one at a time,
// read whole into one reused buffer and written whole under its time-stamp
// name. A copy gets its name only once its data and times are on stable
// storage; copies wait for that, nameless, in batches that one flush makes
// durable, so that a power cut never leaves a name without its picture.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

// One block of memory that serves the whole run. It only grows, and always
// to exactly the size of the file that needed more room.
struct TransferBuffer {
  unsigned char* block = nullptr;
  std::uint64_t capacity = 0;
};

// Closes a file when its owner lets go of it, on every way out.
struct CloseFile {
  void operator()(std::FILE* file) const { (void)std::fclose(file); }  // read-only
};
using OpenFile = std::unique_ptr<std::FILE, CloseFile>;

// The entry's file, read into the buffer at most once: when its copy is
// made, or earlier, when a file of its size bears the copy's name and the
// two must be compared.
struct Source {
  OpenFile file;
  std::uint64_t size = 0;
  enum class State { kUnread, kRead, kUnreadable } state = State::kUnread;
};

// What bears a copy's name.
enum class NameHolder {
  kFree,            // nothing: the copy takes the name
  kThisPicture,     // a readable file with the source's size and bytes
  kAnotherPicture,  // a readable file with other content
  kBlocked,         // something that is not a readable file
};

// The picture a name is judged for: a source, read when the bytes are
// needed, or a copy already written.
struct Picture {
  std::uint64_t size = 0;
  Source* source = nullptr;
  std::FILE* copy = nullptr;
};

using Clock = std::chrono::steady_clock;

// A copy written in full, with its times, waiting without a name for the
// flush that makes it durable.
struct WaitingCopy {
  NewCopy copy;
  CalendarTime modificationTime = -1;  // for the next number, should its
  unsigned number = 0;                 // name be taken meanwhile
  std::uint64_t size = 0;
};

// The copies waiting for their names, in listing order. One flush makes a
// whole batch durable, which costs far less than a flush per copy. A batch
// is bounded by the copies the run may keep open, by its bytes (as many as
// the disk writes in about half a second, as measured) and by its age, so
// that a name appears within about a second of its "writing" line.
struct Batch {
  std::vector<WaitingCopy> copies;
  std::uint64_t bytes = 0;
  Clock::time_point started;
  std::size_t mostCopies = 1;
  std::uint64_t mostBytes = 0;
};

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kLeastBatchBytes = 8 * kMiB;
constexpr std::uint64_t kMostBatchBytes = 256 * kMiB;
constexpr std::uint64_t kFirstBatchBytes = 32 * kMiB;
constexpr Clock::duration kBatchAge = std::chrono::milliseconds(500);
constexpr std::uint64_t kEarlyWriteBackBytes = 1 * kMiB;

// What the run holds from its first entry to its end.
struct Run {
  const RunSettings* settings = nullptr;
  TransferBuffer buffer;
  std::vector<unsigned char> piece;      // for reading what bears a name
  std::vector<unsigned char> copyPiece;  // for reading a copy back
  Batch batch;
  long long copied = 0;      // copies named
  std::string failedPath;    // the first copy that could not be made, if any
  bool outOfMemory = false;  // the run ends for want of memory
};

// Copies of one second are numbered up to here; a picture that finds every
// number taken cannot be copied.
constexpr unsigned kLastCopyNumber = 99999;

// Every message is a whole line, flushed at its end, so the user sees each
// step before the next one begins.
void PrintLine(const std::string& text) { std::cout << text << std::endl; }

void PrintDestinationReport(const std::string& destinationPath) {
  PrintLine("Unable to create destionation file " + destinationPath);
  PrintLine("");
  PrintLine("Is the disk full??? Does the destination path exist???");
  PrintLine("");
}

void PrintSkipped() {
  PrintLine("");
  PrintLine("destination file already exists!!!   skipping file");
}

SearchPattern MakeSearchPattern(const RunSettings& settings) {
  return SearchPattern{settings.sourceDir, "*." + settings.extension};
}

// Makes room for a whole file of `size` bytes. The old block goes before the
// larger one is requested, so the run never holds two. The new block is not
// touched here: the read fills it.
bool MakeRoom(TransferBuffer* buffer, std::uint64_t size) {
  if (size <= buffer->capacity) {
    return true;
  }
  ReleaseBlock(buffer->block);
  buffer->block = AllocateBlock(size);
  buffer->capacity = buffer->block != nullptr ? size : 0;
  return buffer->block != nullptr;
}

void ReleaseBuffer(TransferBuffer* buffer) {
  ReleaseBlock(buffer->block);
  *buffer = TransferBuffer{};
}

// The whole source in one item, once; then it is closed: read-only and
// read, its close changes nothing. A file of no bytes never yields an item,
// so it counts as unread.
bool ReadSource(Source* source, const TransferBuffer& buffer) {
  if (source->state == Source::State::kUnread) {
    const bool read =
        source->size != 0 && std::fread(buffer.block, source->size, 1, source->file.get()) == 1;
    source->state = read ? Source::State::kRead : Source::State::kUnreadable;
    source->file.reset();
  }
  return source->state == Source::State::kRead;
}

bool WriteWhole(std::FILE* destination, const TransferBuffer& buffer, std::uint64_t size) {
  return std::fwrite(buffer.block, size, 1, destination) == 1;
}

// Files are compared in pieces of this many bytes.
constexpr std::size_t kPiece = 1u << 20;

// The length of the piece that starts `done` bytes into `size`.
std::size_t PieceAt(std::uint64_t done, std::uint64_t size) {
  return static_cast<std::size_t>(size - done < kPiece ? size - done : kPiece);
}

// Whether `file` holds exactly the `size` bytes of `bytes`, read in pieces.
// A file that cannot be read to its end holds something else.
bool HoldsBytes(std::FILE* file, const unsigned char* bytes, std::uint64_t size,
                std::vector<unsigned char>* piece) {
  piece->resize(kPiece);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t want = PieceAt(done, size);
    if (std::fread(piece->data(), 1, want, file) != want ||
        std::memcmp(piece->data(), bytes + done, want) != 0) {
      return false;
    }
    done += want;
  }
  return true;
}

// Whether `holder` holds exactly the picture's bytes: the source's, read
// into the buffer now if they are not there yet, or the written copy's, read
// back in pieces.
bool HoldsPicture(std::FILE* holder, const Picture& picture, Run* run) {
  if (picture.source != nullptr) {
    return ReadSource(picture.source, run->buffer) &&
           HoldsBytes(holder, run->buffer.block, picture.size, &run->piece);
  }
  run->copyPiece.resize(kPiece);
  std::rewind(picture.copy);
  for (std::uint64_t done = 0; done < picture.size;) {
    const std::size_t want = PieceAt(done, picture.size);
    if (std::fread(run->copyPiece.data(), 1, want, picture.copy) != want ||
        !HoldsBytes(holder, run->copyPiece.data(), want, &run->piece)) {
      return false;
    }
    done += want;
  }
  return true;
}

// What bears `path`, told by the one look-up that settles the usual case, a
// free name. Only a taken name is opened; only a file of the picture's size
// is read and compared, byte for byte.
NameHolder JudgeName(const std::string& path, const Picture& picture, Run* run) {
  const Status name = LookUpName(path);
  if (name == Status::kNotFound) {
    return NameHolder::kFree;
  }
  std::FILE* opened = nullptr;
  std::uint64_t size = 0;
  if (name != Status::kExists || OpenForReading(path, &opened, &size) != Status::kOk) {
    return NameHolder::kBlocked;
  }
  const OpenFile holder(opened);
  return size == picture.size && HoldsPicture(holder.get(), picture, run)
             ? NameHolder::kThisPicture
             : NameHolder::kAnotherPicture;
}

// Whether a copy waits for the name `path`.
bool Waits(const Batch& batch, const std::string& path) {
  return std::any_of(batch.copies.begin(), batch.copies.end(),
                     [&](const WaitingCopy& waiting) { return waiting.copy.path == path; });
}

// Whether the batch is due to be made durable now.
bool Due(const Batch& batch) {
  return !batch.copies.empty() &&
         (batch.copies.size() >= batch.mostCopies || batch.bytes >= batch.mostBytes ||
          Clock::now() - batch.started >= kBatchAge);
}

bool SettleBatch(Run* run);

// Finds the name for `picture` among the names of its second, from `*path`
// (copy number `*number`) on: the first that is free, bears this picture or
// is blocked; a name that another picture bears is passed over for the next
// number. A copy waiting for a name it comes to gets that name first, so
// that the look-up sees it. False when that fails, and the run ends.
bool ChooseName(const Picture& picture, CalendarTime modificationTime, std::string* path,
                unsigned* number, NameHolder* holder, Run* run) {
  for (;;) {
    if (Waits(run->batch, *path) && !SettleBatch(run)) {
      return false;
    }
    *holder = JudgeName(*path, picture, run);
    if (*holder != NameHolder::kAnotherPicture ||
        (picture.source != nullptr && picture.source->state == Source::State::kUnreadable)) {
      return true;
    }
    if (*number >= kLastCopyNumber) {
      *holder = NameHolder::kBlocked;  // no number is left for it
      return true;
    }
    (void)MakeStampName(modificationTime, *run->settings, path, ++*number);  // named it before
  }
}

// Keeps the first copy that could not be made, for the report that ends the
// run. Always false.
bool Failed(Run* run, const std::string& path) {
  if (run->failedPath.empty()) {
    run->failedPath = path;
  }
  return false;
}

// Ends the run at a copy that could not be made: the copies before it, still
// waiting, are named first, so the report names the first copy in listing
// order that could not be made, and every copy before it is on the disk.
// Always false.
bool EndAt(Run* run, const std::string& path) {
  (void)SettleBatch(run);
  return Failed(run, path);
}

// Gives a durable copy its name and counts it. Should another program have
// taken the name since it was judged free, what bears it is judged again,
// against the copy itself: this picture there means the copy goes, another
// picture sends it on to the next number, and the line says where it went.
bool NameCopy(WaitingCopy* waiting, Run* run) {
  NewCopy& copy = waiting->copy;
  const Picture picture{waiting->size, nullptr, copy.stream};
  for (;;) {
    const Status status = NameNewCopy(&copy);
    if (status == Status::kOk) {
      ++run->copied;
      return true;
    }
    if (status != Status::kExists) {
      return Failed(run, copy.path);  // the copy is gone
    }
    const std::string taken = copy.path;
    NameHolder holder = NameHolder::kBlocked;
    // While a batch is named no copy waits, so this settles none.
    (void)ChooseName(picture, waiting->modificationTime, &copy.path, &waiting->number, &holder,
                     run);
    if (holder == NameHolder::kThisPicture) {
      DiscardNewCopy(&copy);
      PrintSkipped();
      return true;
    }
    if (holder != NameHolder::kFree) {
      DiscardNewCopy(&copy);
      return Failed(run, copy.path);
    }
    if (copy.path != taken) {
      PrintLine("writing " + copy.path);
    }
  }
}

// Makes the waiting copies durable with one flush, then names them in
// listing order. A copy that cannot be made durable or named is removed and
// kept for the report (false); the others still get their names.
bool SettleBatch(Run* run) {
  Batch& batch = run->batch;
  if (batch.copies.empty()) {
    return true;
  }
  // Taken out of the batch first: naming them never settles them again.
  std::vector<WaitingCopy> waitingCopies;
  waitingCopies.swap(batch.copies);
  const std::uint64_t bytes = batch.bytes;
  batch.bytes = 0;
  std::vector<NewCopy*> copies(waitingCopies.size());
  std::transform(waitingCopies.begin(), waitingCopies.end(), copies.begin(),
                 [](WaitingCopy& waiting) { return &waiting.copy; });
  std::vector<Status> durable;
  const Clock::time_point began = Clock::now();
  SyncNewCopies(copies, &durable);
  // The next batch holds what this disk writes in about half a second.
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  if (bytes >= kLeastBatchBytes && seconds > 0) {
    const auto fits = static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds / 2);
    batch.mostBytes = fits < kLeastBatchBytes ? kLeastBatchBytes
                                              : (fits > kMostBatchBytes ? kMostBatchBytes : fits);
  }
  bool settled = true;
  for (std::size_t i = 0; i < waitingCopies.size(); ++i) {
    WaitingCopy& waiting = waitingCopies[i];
    if (durable[i] != Status::kOk) {
      DiscardNewCopy(&waiting.copy);
      settled = Failed(run, waiting.copy.path);
    } else if (!NameCopy(&waiting, run)) {
      settled = false;
    }
  }
  return settled;
}

// Writes the buffer's first `entry.size` bytes as the copy that is to be
// named `destinationPath`, gives it the source's times, and puts it in the
// batch to wait for its name. False, keeping the path for the report, when
// the copy cannot be created or written in full; a name blocked by what is
// not a readable file counts as a copy that cannot be created. No
// incomplete copy is ever left under the name.
bool WriteCopy(const std::string& destinationPath, NameHolder holder, unsigned number,
               const SourceEntry& entry, Run* run) {
  WaitingCopy waiting{NewCopy{}, entry.lastWriteTime, number, entry.size};
  if (holder != NameHolder::kFree || OpenNewCopy(destinationPath, &waiting.copy) != Status::kOk) {
    return EndAt(run, destinationPath);
  }
  PrintLine("writing " + destinationPath);
  if (!WriteWhole(waiting.copy.stream, run->buffer, entry.size)) {
    DiscardNewCopy(&waiting.copy);
    return EndAt(run, destinationPath);
  }
  // A copy whose times could not be set is still a whole copy.
  CarryOverTimes(waiting.copy.stream, entry.lastWriteTime);
  // A large copy goes to the disk while the next picture is read; for a
  // small one the request would cost more than it saves.
  if (entry.size >= kEarlyWriteBackBytes) {
    StartWriteBack(waiting.copy.stream);
  }
  Batch& batch = run->batch;
  if (batch.copies.empty()) {
    batch.started = Clock::now();
  }
  batch.copies.push_back(std::move(waiting));
  batch.bytes += entry.size;
  return true;
}

// Takes up one entry of the listing. False when the run ends there.
bool CopyEntry(const SourceEntry& entry, Run* run) {
  const RunSettings& settings = *run->settings;
  // 1. Room for the whole file, before it is opened.
  if (!MakeRoom(&run->buffer, entry.size)) {
    run->outOfMemory = true;
    return false;
  }
  // 2. Open the source.
  const std::string sourcePath = settings.sourceDir + entry.name;
  std::FILE* opened = nullptr;
  if (OpenForReading(sourcePath, &opened) != Status::kOk) {
    PrintLine("unable to open file " + entry.name);
    return true;
  }
  Source source{OpenFile(opened), entry.size};
  // 3. Name the copy after the source's modification time.
  std::string destinationPath;
  if (!MakeStampName(entry.lastWriteTime, settings, &destinationPath)) {
    PrintLine("unable to read the time of file " + entry.name);
    return true;
  }
  // 4. Never overwrite, and never drop a picture: this picture under the
  // name means it is there already; another picture of the same second
  // sends the copy on to the next numbered name. A copy still waiting for
  // the name gets it first, so that the look-up sees it.
  const Picture picture{entry.size, &source, nullptr};
  unsigned number = 0;
  NameHolder holder = NameHolder::kBlocked;
  if (!ChooseName(picture, entry.lastWriteTime, &destinationPath, &number, &holder, run)) {
    return false;
  }
  if (holder == NameHolder::kThisPicture) {
    PrintSkipped();
    return true;
  }
  // 5. Read the whole source, if the names did not need it read already.
  PrintLine("reading " + sourcePath);
  if (!ReadSource(&source, run->buffer)) {
    PrintLine("unable to read file " + entry.name);
    return true;
  }
  // 6. Write the whole copy and carry the time over; it waits for its name.
  // 7. The batch gets its names when it is due.
  return WriteCopy(destinationPath, holder, number, entry, run) &&
         (!Due(run->batch) || SettleBatch(run));
}

}  // namespace

int RunCopy(const RunSettings& settings) {
  // 1. The first matching entry, or nothing to do.
  Listing* listing = nullptr;
  SourceEntry entry;
  if (!ListFirst(MakeSearchPattern(settings), &listing, &entry)) {
    PrintLine("No files found");
    return 0;
  }
  // 2. An empty buffer, no copies yet and none waiting.
  Run run;
  run.settings = &settings;
  run.batch.mostCopies = NewCopiesOpenAtOnce();
  run.batch.mostBytes = kFirstBatchBytes;
  // 3. Every entry in the listing's order; a run-ending problem stops here.
  // A batch that has grown old gets its names before the next entry.
  bool goesOn = true;
  do {
    goesOn = (!Due(run.batch) || SettleBatch(&run)) && CopyEntry(entry, &run);
  } while (goesOn && ListNext(listing, &entry));
  ListClose(listing);
  ReleaseBuffer(&run.buffer);
  // 4. Whatever the end, the copies made so far are durable under their
  // names before the last line is written: the rest of the batch, then the
  // names themselves.
  (void)SettleBatch(&run);  // a copy it cannot make is kept for the report
  if (run.copied > 0 && SyncFolder(settings.destinationDir) != Status::kOk) {
    Failed(&run, settings.destinationDir);
  }
  // 5. The report of what ended the run, the first in listing order, or the
  // count.
  if (!run.failedPath.empty()) {
    PrintDestinationReport(run.failedPath);
    return 1;
  }
  if (run.outOfMemory) {
    PrintLine("not enough memory (RAM)...");
    return 1;
  }
  PrintLine("");
  PrintLine(std::to_string(run.copied) + " files copied and renamed successfully.");
  return 0;
}
