// What the two platform layers do alike around their system calls: the
// start of a listing, the naming of a durable copy, the flushes of copies
// and of found files, the setting of a copy's times. Compiled into both
// builds; each OS file gives the calls of system.h it makes.
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/system.h"

namespace tolvex {

Status ListFirst(const SearchPattern& pattern, Listing** listing, SourceEntry* entry) {
  Listing* opened = nullptr;
  const Status status = OpenListing(pattern, &opened);
  if (status != Status::kOk) {
    return status;
  }
  const Status first = FirstEntry(opened, entry);
  if (first != Status::kOk) {
    ListClose(opened);
    return first;  // kEnd: nothing matched
  }
  *listing = opened;
  return Status::kOk;
}

void SyncNewCopies(const std::vector<NewCopy*>& copies, std::vector<Status>* results) {
  results->assign(copies.size(), Status::kOk);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (!WrittenInFull(copies[i]->stream)) {
      (*results)[i] = Status::kFailed;
    }
  }
  FlushCopies(copies, results);
}

Status NameNewCopy(NewCopy* copy) {
  const Status status = GiveCopyItsName(copy);
  if (status == Status::kExists) {
    return status;  // still open, for another name
  }
  if (status != Status::kOk) {
    DiscardNewCopy(copy);
    return status;
  }
  // Flushed before its name was given, the copy has nothing more to write,
  // yet closing can still report a failure (a network file system writes
  // back only then); the name is then taken back.
  const bool closed = std::fclose(copy->stream) == 0;
  copy->stream = nullptr;
  if (!closed) {
    TakeBackName(copy->path);
    return Status::kFailed;
  }
  return Status::kOk;
}

Status SyncFoundFiles(const std::vector<std::string>& paths, std::string* failed) {
  if (paths.empty()) {
    return Status::kOk;
  }
  // They share one folder, so one file system: one flush serves them all
  // where there is one.
  if (SyncFileSystemHolding(paths.front())) {
    return Status::kOk;
  }
  // Each file on its own, in turn: the first that is gone, or cannot be
  // flushed, is not on the disk for the run to rely on.
  const auto unflushed = std::find_if(paths.begin(), paths.end(),
                                      [](const std::string& path) { return !SyncFoundFile(path); });
  if (unflushed != paths.end()) {
    *failed = *unflushed;
    return Status::kFailed;
  }
  return Status::kOk;
}

Status SetFileTimes(std::FILE* file, CalendarTime access, CalendarTime modification) {
  if (!SettableTime(modification) || !SettableTime(access)) {
    return Status::kFailed;
  }
  // A later write would move the modification time again, so the stream
  // hands everything it holds to the file before the times are set.
  if (std::fflush(file) != 0) {
    return Status::kFailed;
  }
  return SetTimesOfFile(file, access, modification);
}

}  // namespace tolvex
