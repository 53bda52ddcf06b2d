// The copy run: every matching file of the source folder, one at a time,
// read whole into one reused buffer and written whole under its time-stamp
// name.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "engine/engine.h"

namespace {

// One block of memory that serves the whole run. It only grows, and always
// to exactly the size of the file that needed more room.
struct TransferBuffer {
  unsigned char* block = nullptr;
  std::uint64_t capacity = 0;
};

enum class EntryResult { kCopied, kSkipped, kEndRun };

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

// The whole file in one item. A file of no bytes never yields an item, so it
// counts as unread.
bool ReadWhole(std::FILE* source, const TransferBuffer& buffer, std::uint64_t size) {
  return size != 0 && std::fread(buffer.block, size, 1, source) == 1;
}

bool WriteWhole(std::FILE* destination, const TransferBuffer& buffer, std::uint64_t size) {
  return std::fwrite(buffer.block, size, 1, destination) == 1;
}

// What bears the copy's name: nothing (kNotFound), so the copy may take it;
// a readable file (kOk), which is then left alone; or anything else
// (kExists), which the copy cannot take. One look-up settles the usual case,
// a free name; only a taken name is opened.
Status ProbeDestination(const std::string& destinationPath) {
  const Status name = LookUpName(destinationPath);
  if (name == Status::kNotFound) {
    return name;
  }
  std::FILE* file = nullptr;
  if (name != Status::kExists || OpenForReading(destinationPath, &file) != Status::kOk) {
    return Status::kExists;
  }
  (void)std::fclose(file);  // only opened to see that it can be
  return Status::kOk;
}

// Writes the buffer's first `entry.size` bytes as the copy named
// `destinationPath`, whose probe found `name`. False, after the destination
// report, when the copy cannot be created, written in full or closed: a name
// that is taken by what cannot be read counts as a copy that cannot be
// created. No incomplete copy is ever left under the name.
bool WriteCopy(const std::string& destinationPath, Status name, const TransferBuffer& buffer,
               const SourceEntry& entry) {
  NewCopy copy;
  if (name != Status::kNotFound || OpenNewCopy(destinationPath, &copy) != Status::kOk) {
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

EntryResult CopyEntry(const SourceEntry& entry, const RunSettings& settings,
                      TransferBuffer* buffer) {
  // 1. Room for the whole file, before it is opened.
  if (!MakeRoom(buffer, entry.size)) {
    PrintLine("not enough memory (RAM)...");
    return EntryResult::kEndRun;
  }
  // 2. Open the source.
  const std::string sourcePath = settings.sourceDir + entry.name;
  std::FILE* source = nullptr;
  if (OpenForReading(sourcePath, &source) != Status::kOk) {
    PrintLine("unable to open file " + entry.name);
    return EntryResult::kSkipped;
  }
  // 3. Name the copy after the source's modification time.
  std::string destinationPath;
  if (!MakeStampName(entry.lastWriteTime, settings, &destinationPath)) {
    (void)std::fclose(source);
    PrintLine("unable to read the time of file " + entry.name);
    return EntryResult::kSkipped;
  }
  // 4. Never overwrite: a readable file under the name means the picture is
  // there already, and it is left alone.
  const Status name = ProbeDestination(destinationPath);
  if (name == Status::kOk) {
    (void)std::fclose(source);
    PrintLine("");
    PrintLine("destination file already exists!!!   skipping file");
    return EntryResult::kSkipped;
  }
  // 5. Read the whole source, then close it: read-only and read, its close
  // changes nothing.
  PrintLine("reading " + sourcePath);
  const bool read = ReadWhole(source, *buffer, entry.size);
  (void)std::fclose(source);
  if (!read) {
    PrintLine("unable to read file " + entry.name);
    return EntryResult::kSkipped;
  }
  // 6. Write the whole copy, carry the time over, close it and name it.
  if (!WriteCopy(destinationPath, name, *buffer, entry)) {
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
  TransferBuffer buffer;
  long long copied = 0;
  // 3. Every entry in the listing's order; a run-ending problem stops here.
  int status = 0;
  do {
    const EntryResult result = CopyEntry(entry, settings, &buffer);
    if (result == EntryResult::kEndRun) {
      status = 1;
      break;
    }
    if (result == EntryResult::kCopied) {
      ++copied;
    }
  } while (ListNext(listing, &entry));
  ListClose(listing);
  ReleaseBuffer(&buffer);
  // 4. The count, after the last entry.
  if (status == 0) {
    PrintLine("");
    PrintLine(std::to_string(copied) + " files copied and renamed successfully.");
  }
  return status;
}
