// The copy run: every matching file of the source folder, one at a time,
// read whole into one reused buffer and written whole under its time-stamp
// name.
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

// What the run holds from its first entry to its end.
struct Run {
  const RunSettings& settings;
  TransferBuffer buffer;
  std::vector<unsigned char> piece;  // for reading what bears a name
  long long copied = 0;
};

enum class EntryResult { kCopied, kSkipped, kEndRun };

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

// Whether `file` holds exactly the `size` bytes of `bytes`, read in pieces.
// A file that cannot be read to its end holds something else.
bool HoldsBytes(std::FILE* file, const unsigned char* bytes, std::uint64_t size,
                std::vector<unsigned char>* piece) {
  constexpr std::size_t kPiece = 1u << 20;
  piece->resize(kPiece);
  for (std::uint64_t done = 0; done < size;) {
    const auto want = static_cast<std::size_t>(size - done < kPiece ? size - done : kPiece);
    if (std::fread(piece->data(), 1, want, file) != want ||
        std::memcmp(piece->data(), bytes + done, want) != 0) {
      return false;
    }
    done += want;
  }
  return true;
}

// What bears `path`, told by the one look-up that settles the usual case, a
// free name. Only a taken name is opened; only a file of the source's size
// is read and compared, byte for byte, which reads the source first.
NameHolder JudgeName(const std::string& path, Source* source, Run* run) {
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
  if (size != source->size || !ReadSource(source, run->buffer)) {
    return NameHolder::kAnotherPicture;
  }
  return HoldsBytes(holder.get(), run->buffer.block, size, &run->piece)
             ? NameHolder::kThisPicture
             : NameHolder::kAnotherPicture;
}

// Writes the buffer's first `size` bytes as the copy named `destinationPath`.
// False, after the destination report, when the copy cannot be created,
// written in full or closed; a name blocked by what is not a readable file
// counts as a copy that cannot be created. No incomplete copy is ever left
// under the name.
bool WriteCopy(const std::string& destinationPath, NameHolder holder, const TransferBuffer& buffer,
               const SourceEntry& entry) {
  NewCopy copy;
  if (holder != NameHolder::kFree || OpenNewCopy(destinationPath, &copy) != Status::kOk) {
    PrintDestinationReport(destinationPath);
    return false;
  }
  PrintLine("writing " + destinationPath);
  if (!WriteWhole(copy.stream, buffer, entry.size)) {
    DiscardNewCopy(&copy);
    PrintDestinationReport(destinationPath);
    return false;
  }
  // A copy whose times could not be set is still a whole copy.
  CarryOverTimes(copy.stream, entry.lastWriteTime);
  if (CommitNewCopy(&copy) != Status::kOk) {
    PrintDestinationReport(destinationPath);
    return false;
  }
  return true;
}

EntryResult CopyEntry(const SourceEntry& entry, Run* run) {
  const RunSettings& settings = run->settings;
  // 1. Room for the whole file, before it is opened.
  if (!MakeRoom(&run->buffer, entry.size)) {
    PrintLine("not enough memory (RAM)...");
    return EntryResult::kEndRun;
  }
  // 2. Open the source.
  const std::string sourcePath = settings.sourceDir + entry.name;
  std::FILE* opened = nullptr;
  if (OpenForReading(sourcePath, &opened) != Status::kOk) {
    PrintLine("unable to open file " + entry.name);
    return EntryResult::kSkipped;
  }
  Source source{OpenFile(opened), entry.size};
  // 3. Name the copy after the source's modification time.
  std::string destinationPath;
  if (!MakeStampName(entry.lastWriteTime, settings, &destinationPath)) {
    PrintLine("unable to read the time of file " + entry.name);
    return EntryResult::kSkipped;
  }
  // 4. Never overwrite, and never drop a picture: this picture under the
  // name means it is there already; another picture of the same second
  // sends the copy on to the next numbered name.
  NameHolder holder = JudgeName(destinationPath, &source, run);
  for (unsigned number = 1;
       holder == NameHolder::kAnotherPicture && source.state != Source::State::kUnreadable;
       ++number) {
    if (number > kLastCopyNumber) {
      holder = NameHolder::kBlocked;  // no number is left for it
      break;
    }
    (void)MakeStampName(entry.lastWriteTime, settings, &destinationPath, number);  // as above
    holder = JudgeName(destinationPath, &source, run);
  }
  if (holder == NameHolder::kThisPicture) {
    PrintLine("");
    PrintLine("destination file already exists!!!   skipping file");
    return EntryResult::kSkipped;
  }
  // 5. Read the whole source, if the names did not need it read already.
  PrintLine("reading " + sourcePath);
  if (!ReadSource(&source, run->buffer)) {
    PrintLine("unable to read file " + entry.name);
    return EntryResult::kSkipped;
  }
  // 6. Write the whole copy, carry the time over, close it and name it.
  if (!WriteCopy(destinationPath, holder, run->buffer, entry)) {
    return EntryResult::kEndRun;
  }
  return EntryResult::kCopied;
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
  // 2. An empty buffer, and no copies yet.
  Run run{settings, {}, {}, 0};
  // 3. Every entry in the listing's order; a run-ending problem stops here.
  int status = 0;
  do {
    const EntryResult result = CopyEntry(entry, &run);
    if (result == EntryResult::kEndRun) {
      status = 1;
      break;
    }
    if (result == EntryResult::kCopied) {
      ++run.copied;
    }
  } while (ListNext(listing, &entry));
  ListClose(listing);
  ReleaseBuffer(&run.buffer);
  // 4. The count, after the last entry.
  if (status == 0) {
    PrintLine("");
    PrintLine(std::to_string(run.copied) + " files copied and renamed successfully.");
  }
  return status;
}
