// The fault seam of the test build: every service of platform.h, counted
// and made to fail at its Nth call with a chosen status, as SQLite's test
// VFS does with its I/O calls. The test build's environment chooses the
// fault: TOLVEX_FAULT="Service N status" (OpenForReading 3 failed), and
// TOLVEX_FAULT_MET names a file made once the fault is injected, so that a
// sweep knows when a run passed through without meeting it. The shipped
// program has no seam: this file and the renamed platform layer under it
// (real_platform_*.cpp) are linked into the test build alone.
//
// A failure keeps to what platform.h promises of that failure, so the run
// meets it as it would meet the system's: nothing opened where an open
// fails, a copy removed where its naming fails (still open and unnamed for
// kExists), and a copy whose flush fails holds other bytes than were
// written, as a disk that lost the write-back would.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

// The platform layer itself, under these names.
Status RealListFirst(const SearchPattern& pattern, Listing** listing, SourceEntry* entry);
Status RealListNext(Listing* listing, SourceEntry* entry);
void RealListClose(Listing* listing);
std::string RealFolderFromArgument(const std::string& argument);
void RealBeginConsoleOutput();
void RealEndConsoleOutput();
void RealCatchStops();
bool RealStopAsked();
void RealReleaseStops();
bool RealLocalFields(CalendarTime time, LocalTime* fields);
Status RealOpenForReading(const std::string& path, std::FILE** file, std::uint64_t* size);
Status RealLookUpName(const std::string& path);
Status RealOpenNewCopy(const std::string& path, NewCopy* copy);
Status RealWriteToCopy(std::FILE* copy, const void* data, std::size_t length);
std::size_t RealNewCopiesOpenAtOnce();
void RealStartWriteBack(std::FILE* file, std::uint64_t offset, std::uint64_t length);
void RealSyncNewCopies(const std::vector<NewCopy*>& copies, std::vector<Status>* results);
Status RealNameNewCopy(NewCopy* copy);
bool RealStartHelperThread(void (*work)(void*), void* context, HelperThread** thread);
void RealJoinHelperThread(HelperThread* thread);
Status RealSyncFolder(const std::string& folder);
Status RealSyncFoundFiles(const std::vector<std::string>& paths, std::string* failed);
void RealDiscardNewCopy(NewCopy* copy);
Status RealSetFileTimes(std::FILE* file, CalendarTime access, CalendarTime modification);
Status RealMendFileTimes(std::FILE* file, const std::string& path, CalendarTime modification);

namespace {

enum Service {
  kListFirst,
  kListNext,
  kLocalFields,
  kOpenForReading,
  kLookUpName,
  kOpenNewCopy,
  kSyncNewCopies,
  kNameNewCopy,
  kStartHelperThread,
  kSyncFolder,
  kSetFileTimes,
  kStopAsked,
  kSyncFoundFiles,
  kWriteToCopy,
  kMendFileTimes,
  kServices
};

const char* const kServiceNames[kServices] = {
    "ListFirst",   "ListNext",    "LocalFields",       "OpenForReading", "LookUpName",
    "OpenNewCopy", "SyncNewCopies", "NameNewCopy", "StartHelperThread", "SyncFolder",
    "SetFileTimes", "StopAsked", "SyncFoundFiles", "WriteToCopy", "MendFileTimes"};

struct StatusName {
  const char* name;
  Status status;
};
const StatusName kStatusNames[] = {
    {"notfound", Status::kNotFound},   {"exists", Status::kExists},
    {"notafile", Status::kNotAFile},   {"denied", Status::kDenied},
    {"busy", Status::kBusy},           {"unsupported", Status::kUnsupported},
    {"nohandles", Status::kNoHandles}, {"failed", Status::kFailed},
    {"toolarge", Status::kTooLarge},
};

// The fault the environment asks for; read once, before the run's first
// call (the helper thread starts later).
struct Fault {
  int service = kServices;  // none
  long call = 0;            // the Nth call fails, from 1
  Status status = Status::kFailed;
  std::string met;  // the file to make once it is injected
};

Fault ReadFault() {
  Fault fault;
  const char* text = std::getenv("TOLVEX_FAULT");
  if (text == nullptr) {
    return fault;
  }
  char service[64] = {};
  char status[64] = {};
  long call = 0;
  if (std::sscanf(text, "%63s %ld %63s", service, &call, status) < 2) {
    return fault;
  }
  for (int i = 0; i < kServices; ++i) {
    if (std::strcmp(service, kServiceNames[i]) == 0) {
      fault.service = i;
    }
  }
  for (const StatusName& name : kStatusNames) {
    if (std::strcmp(status, name.name) == 0) {
      fault.status = name.status;
    }
  }
  fault.call = call;
  const char* met = std::getenv("TOLVEX_FAULT_MET");
  fault.met = met != nullptr ? met : "";
  return fault;
}

const Fault& TheFault() {
  static const Fault fault = ReadFault();
  return fault;
}

// Calls counted per service, on every thread of the run alike.
std::atomic<long> gCalls[kServices];

// Counts a call of `service`; true when this is the one to fail (or, with
// `onward`, one after it).
bool Fails(Service service, bool onward = false) {
  const Fault& fault = TheFault();
  const long call = ++gCalls[service];
  if (fault.service != service || call < fault.call || (call > fault.call && !onward)) {
    return false;
  }
  if (call > fault.call) {
    return true;
  }
  if (!fault.met.empty()) {
    if (std::FILE* met = std::fopen(fault.met.c_str(), "w")) {
      std::fprintf(met, "%s %ld\n", kServiceNames[service], call);
      (void)std::fclose(met);
    }
  }
  return true;
}

Status Chosen() { return TheFault().status; }

// What a disk that lost a copy's write-back gives back: its first bytes
// are not those written.
void LoseWrites(NewCopy* copy) {
  static const char kLost[512] = {};
  if (std::fseek(copy->stream, 0, SEEK_SET) == 0) {
    (void)std::fwrite(kLost, 1, sizeof kLost, copy->stream);
    (void)std::fflush(copy->stream);
  }
}

}  // namespace

Status ListFirst(const SearchPattern& pattern, Listing** listing, SourceEntry* entry) {
  return Fails(kListFirst) ? Chosen() : RealListFirst(pattern, listing, entry);
}

Status ListNext(Listing* listing, SourceEntry* entry) {
  return Fails(kListNext) ? Chosen() : RealListNext(listing, entry);
}

void ListClose(Listing* listing) { RealListClose(listing); }

std::string FolderFromArgument(const std::string& argument) {
  return RealFolderFromArgument(argument);
}

void BeginConsoleOutput() { RealBeginConsoleOutput(); }

void EndConsoleOutput() { RealEndConsoleOutput(); }

void CatchStops() { RealCatchStops(); }

// A stop asked for at the Nth look, as a user's Ctrl+C; it stays asked.
bool StopAsked() { return Fails(kStopAsked, true) || RealStopAsked(); }

void ReleaseStops() { RealReleaseStops(); }

bool LocalFields(CalendarTime time, LocalTime* fields) {
  return !Fails(kLocalFields) && RealLocalFields(time, fields);
}

Status OpenForReading(const std::string& path, std::FILE** file, std::uint64_t* size) {
  return Fails(kOpenForReading) ? Chosen() : RealOpenForReading(path, file, size);
}

Status LookUpName(const std::string& path) {
  return Fails(kLookUpName) ? Chosen() : RealLookUpName(path);
}

Status OpenNewCopy(const std::string& path, NewCopy* copy) {
  return Fails(kOpenNewCopy) ? Chosen() : RealOpenNewCopy(path, copy);
}

std::size_t NewCopiesOpenAtOnce() { return RealNewCopiesOpenAtOnce(); }

void StartWriteBack(std::FILE* file, std::uint64_t offset, std::uint64_t length) {
  RealStartWriteBack(file, offset, length);
}

void SyncNewCopies(const std::vector<NewCopy*>& copies, std::vector<Status>* results) {
  if (!Fails(kSyncNewCopies)) {
    RealSyncNewCopies(copies, results);
    return;
  }
  for (NewCopy* copy : copies) {
    LoseWrites(copy);
  }
  results->assign(copies.size(), Chosen());
}

Status NameNewCopy(NewCopy* copy) {
  if (!Fails(kNameNewCopy)) {
    return RealNameNewCopy(copy);
  }
  if (Chosen() != Status::kExists) {
    RealDiscardNewCopy(copy);
  }
  return Chosen();
}

bool StartHelperThread(void (*work)(void*), void* context, HelperThread** thread) {
  return !Fails(kStartHelperThread) && RealStartHelperThread(work, context, thread);
}

void JoinHelperThread(HelperThread* thread) { RealJoinHelperThread(thread); }

Status SyncFolder(const std::string& folder) {
  return Fails(kSyncFolder) ? Chosen() : RealSyncFolder(folder);
}

Status SyncFoundFiles(const std::vector<std::string>& paths, std::string* failed) {
  // No file to flush is no I/O, which cannot fail.
  if (paths.empty() || !Fails(kSyncFoundFiles)) {
    return RealSyncFoundFiles(paths, failed);
  }
  *failed = paths.front();
  return Chosen();
}

void DiscardNewCopy(NewCopy* copy) { RealDiscardNewCopy(copy); }

// A write that fails writes nothing of its piece, as a full disk may.
Status WriteToCopy(std::FILE* copy, const void* data, std::size_t length) {
  return Fails(kWriteToCopy) ? Chosen() : RealWriteToCopy(copy, data, length);
}

Status SetFileTimes(std::FILE* file, CalendarTime access, CalendarTime modification) {
  return Fails(kSetFileTimes) ? Chosen() : RealSetFileTimes(file, access, modification);
}

Status MendFileTimes(std::FILE* file, const std::string& path, CalendarTime modification) {
  return Fails(kMendFileTimes) ? Chosen() : RealMendFileTimes(file, path, modification);
}
