// The fault seam of the test build: every service of platform.h, counted
// and made to fail at its Nth call with a chosen status, as SQLite's test
// VFS does with its I/O calls. The test build's environment chooses the
// fault: TOLVEX_FAULT="Service N status" (OpenForReading 3 failed), and
// TOLVEX_FAULT_MET names a file made once the fault is injected, so that a
// sweep knows when a run passed through without meeting it. The shipped
// program has no seam: this file and the renamed platform layer under it
// (real_platform_*.cpp) are linked into the test build alone.
//
// "N+" fails the Nth call and every one after it, as a disk that is gone
// stays gone (WriteToCopy 2+ failed). ReadBackCopies, which reads many
// copies in one call, counts each copy as a call of its own: "ReadBackCopies
// 3 failed" fails the third copy read back in the run, whichever call reads
// it. In place of a status, two services can lie as a disk does, with no
// failure at all: "ReadBackCopies N damaged", the Nth copy read back has a
// byte damaged on its disk, as a bad cable
// leaves it; "StateOfOpenFile N grown", the Nth look at an open file finds
// it grown with its time as it was, as a camera that appends within FAT's
// two seconds leaves it. A lie asked of another service is never met.
//
// A failure keeps to what platform.h promises of that failure, so the run
// meets it as it would meet the system's: nothing opened where an open
// fails, a copy removed where its naming fails (still open and unnamed for
// kExists), and a copy whose flush fails holds other bytes than were
// written, as a disk that lost the write-back would.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvex {

// The platform layer itself, under these names.
#define TOLVEX_FALLIBLE(result, name, parameters, arguments) result Real##name parameters;
#define TOLVEX_PASSED TOLVEX_FALLIBLE
#include "services.def"
#undef TOLVEX_FALLIBLE
#undef TOLVEX_PASSED

namespace {

// Every service, counted by its number here; those the seam can fail are
// named in TOLVEX_FAULT by their names.
enum Service {
#define TOLVEX_FALLIBLE(result, name, parameters, arguments) k##name,
#define TOLVEX_PASSED TOLVEX_FALLIBLE
#include "services.def"
#undef TOLVEX_FALLIBLE
#undef TOLVEX_PASSED
  kServices
};

const char* const kServiceNames[kServices] = {
#define TOLVEX_FALLIBLE(result, name, parameters, arguments) #name,
#define TOLVEX_PASSED TOLVEX_FALLIBLE
#include "services.def"
#undef TOLVEX_FALLIBLE
#undef TOLVEX_PASSED
};

// Whether the seam can fail the service: only those can be asked for.
const bool kFallible[kServices] = {
#define TOLVEX_FALLIBLE(result, name, parameters, arguments) true,
#define TOLVEX_PASSED(result, name, parameters, arguments) false,
#include "services.def"
#undef TOLVEX_FALLIBLE
#undef TOLVEX_PASSED
};

struct StatusName {
  const char* name;
  Status status;
};
const StatusName kStatusNames[] = {
    {"notfound", Status::kNotFound},   {"exists", Status::kExists},
    {"notafile", Status::kNotAFile},   {"denied", Status::kDenied},
    {"busy", Status::kBusy},           {"unsupported", Status::kUnsupported},
    {"nohandles", Status::kNoHandles}, {"failed", Status::kFailed},
    {"toolarge", Status::kTooLarge},   {"end", Status::kEnd},
    {"unverifiable", Status::kUnverifiable},
};

// What a service gives in place of a failure: what a disk holds or tells
// when it went wrong unseen.
enum class Lie { kNone, kDamaged, kGrown };

struct LieName {
  const char* name;
  Lie lie;
  Service service;  // the one service that can tell it
};
const LieName kLieNames[] = {
    {"damaged", Lie::kDamaged, kReadBackCopies},
    {"grown", Lie::kGrown, kStateOfOpenFile},
};

// How much a file the seam finds grown has grown: a camera's next block.
constexpr std::uint64_t kGrowth = 4096;

// The fault the environment asks for; read once, before the run's first
// call (the helper thread starts later). TOLVEX_SEAM_SERVICES names a file
// that then gets every service the seam can fail, one a line, for the
// sweep to tell that it covers each.
struct Fault {
  int service = kServices;  // none
  long call = 0;            // the Nth call fails, from 1
  bool onward = false;      // and every call after it
  Status status = Status::kFailed;
  Lie lie = Lie::kNone;  // what it gives in place of the failure
  std::string met;       // the file to make once it is injected
};

Fault ReadFault() {
  Fault fault;
  if (const char* list = std::getenv("TOLVEX_SEAM_SERVICES")) {
    if (std::FILE* services = std::fopen(list, "w")) {
      for (int i = 0; i < kServices; ++i) {
        if (kFallible[i]) {
          std::fprintf(services, "%s\n", kServiceNames[i]);
        }
      }
      (void)std::fclose(services);
    }
  }
  const char* text = std::getenv("TOLVEX_FAULT");
  if (text == nullptr) {
    return fault;
  }
  char service[64] = {};
  char call[64] = {};
  char status[64] = {};
  if (std::sscanf(text, "%63s %63s %63s", service, call, status) < 2) {
    return fault;
  }
  for (int i = 0; i < kServices; ++i) {
    if (kFallible[i] && std::strcmp(service, kServiceNames[i]) == 0) {
      fault.service = i;
    }
  }
  for (const StatusName& name : kStatusNames) {
    if (std::strcmp(status, name.name) == 0) {
      fault.status = name.status;
    }
  }
  for (const LieName& name : kLieNames) {
    if (std::strcmp(status, name.name) == 0) {
      fault.lie = name.lie;
      fault.service = fault.service == name.service ? fault.service : kServices;
    }
  }
  char* end = nullptr;
  fault.call = std::strtol(call, &end, 10);
  fault.onward = std::strcmp(end, "+") == 0;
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
  if (fault.service != service || call < fault.call ||
      (call > fault.call && !onward && !fault.onward)) {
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

Lie Told() { return TheFault().lie; }

// What a disk that lost a copy's write-back gives back: its first bytes
// are not those written.
void LoseWrites(NewCopy* copy) {
  static const char kLost[512] = {};
  if (std::fseek(copy->stream, 0, SEEK_SET) == 0) {
    (void)std::fwrite(kLost, 1, sizeof kLost, copy->stream);
    (void)std::fflush(copy->stream);
  }
}

// What a disk that damaged a copy unseen holds: the byte half way through
// the `length` written is another.
void DamageCopy(NewCopy* copy, std::uint64_t length) {
  const long at = static_cast<long>(std::min<std::uint64_t>(length / 2, LONG_MAX));
  unsigned char byte = 0;
  if (std::fseek(copy->stream, at, SEEK_SET) == 0 && std::fread(&byte, 1, 1, copy->stream) == 1 &&
      std::fseek(copy->stream, at, SEEK_SET) == 0) {
    byte ^= 0xff;
    (void)std::fwrite(&byte, 1, 1, copy->stream);
    (void)std::fflush(copy->stream);
    // On the disk, as a disk that damaged the copy has it: the system's
    // memory of the copy clean again, so that a read-back that drops it
    // and reads past it finds what the disk holds.
    std::vector<Status> flushed;
    RealSyncNewCopies({copy}, &flushed);
  }
}

}  // namespace

// TOLVEX_SEAM_CLAIMS=1: every file system is one that can neither rename
// without replacing nor link, as exFAT and FAT are, so that each copy is
// named by a claim of its name and a rename over it, on any disk (the POSIX
// layer asks; the Windows layer names copies without claims).
bool SeamNamesByClaims() {
  static const bool claims = [] {
    const char* set = std::getenv("TOLVEX_SEAM_CLAIMS");
    return set != nullptr && std::strcmp(set, "1") == 0;
  }();
  return claims;
}

// The services the seam hands on as they are.
#define TOLVEX_FALLIBLE(result, name, parameters, arguments)
#define TOLVEX_PASSED(result, name, parameters, arguments) \
  result name parameters { return Real##name arguments; }
#include "services.def"
#undef TOLVEX_FALLIBLE
#undef TOLVEX_PASSED

Status ListFirst(const SearchPattern& pattern, Listing** listing, SourceEntry* entry) {
  return Fails(kListFirst) ? Chosen() : RealListFirst(pattern, listing, entry);
}

Status ListNext(Listing* listing, SourceEntry* entry) {
  return Fails(kListNext) ? Chosen() : RealListNext(listing, entry);
}

// A stop asked for at the Nth look, as a user's Ctrl+C; it stays asked.
bool StopAsked() { return Fails(kStopAsked, true) || RealStopAsked(); }

// A line the console refuses is not written, as a closed terminal or a full
// log disk refuses it.
Status WriteConsoleLine(const std::string& line) {
  return Fails(kWriteConsoleLine) ? Chosen() : RealWriteConsoleLine(line);
}

// A progress drawing refused is not written, as a terminal gone away
// refuses it.
Status WriteProgressText(const std::string& text) {
  return Fails(kWriteProgressText) ? Chosen() : RealWriteProgressText(text);
}

// A wait whose read fails reads nothing, as an input that cannot be read.
Status WaitForLine() { return Fails(kWaitForLine) ? Chosen() : RealWaitForLine(); }

bool LocalFields(CalendarTime time, LocalTime* fields) {
  return !Fails(kLocalFields) && RealLocalFields(time, fields);
}

Status OpenForReading(const std::string& path, std::FILE** file, std::uint64_t* size) {
  return Fails(kOpenForReading) ? Chosen() : RealOpenForReading(path, file, size);
}

// A file found grown is as it is, but longer: its time, as its system
// keeps it, did not move.
Status StateOfOpenFile(std::FILE* file, FileState* state) {
  if (!Fails(kStateOfOpenFile)) {
    return RealStateOfOpenFile(file, state);
  }
  if (Told() != Lie::kGrown) {
    return Chosen();
  }
  const Status status = RealStateOfOpenFile(file, state);
  state->size += status == Status::kOk ? kGrowth : 0;
  return status;
}

// A name found under another file, as after a rename over it.
Status StillUnderName(std::FILE* file, const std::string& path) {
  return Fails(kStillUnderName) ? Chosen() : RealStillUnderName(file, path);
}

Status LookUpName(const std::string& path) {
  return Fails(kLookUpName) ? Chosen() : RealLookUpName(path);
}

Status OpenNewCopy(const std::string& path, NewCopy* copy) {
  return Fails(kOpenNewCopy) ? Chosen() : RealOpenNewCopy(path, copy);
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

// A copy whose read-back fails reads nothing, as a disk that cannot give
// it back; the others are read as they are. A damaged copy is damaged on
// its disk and read back as it is there, without a failure: only its bytes
// tell.
void ReadBackCopies(std::vector<CopyToReadBack>* copies, unsigned char* room,
                    std::size_t roomBytes, TakePiece take, void* context) {
  std::vector<CopyToReadBack> read;
  std::vector<std::size_t> places;  // each one's place in `copies`
  for (std::size_t i = 0; i < copies->size(); ++i) {
    CopyToReadBack& copy = (*copies)[i];
    const bool fails = Fails(kReadBackCopies);
    if (fails && Told() != Lie::kDamaged) {
      copy.status = Chosen();
      copy.failure.clear();
      continue;
    }
    if (fails) {
      DamageCopy(copy.copy, copy.length);
    }
    read.push_back(copy);
    places.push_back(i);
  }
  if (read.empty()) {
    return;
  }
  // Each piece goes on as the piece of its copy's place in `copies`.
  struct Passing {
    TakePiece take;
    void* context;
    const std::vector<std::size_t>* places;
  } passing{take, context, &places};
  RealReadBackCopies(
      &read, room, roomBytes,
      [](void* passed, std::size_t copy, const unsigned char* bytes, std::size_t length) {
        const auto* on = static_cast<const Passing*>(passed);
        return on->take(on->context, (*on->places)[copy], bytes, length);
      },
      &passing);
  for (std::size_t k = 0; k < read.size(); ++k) {
    (*copies)[places[k]].status = read[k].status;
    (*copies)[places[k]].failure = read[k].failure;
  }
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

// A write that fails writes nothing of its piece, as a full disk may.
Status WriteToCopy(std::FILE* copy, const void* data, std::size_t length) {
  return Fails(kWriteToCopy) ? Chosen() : RealWriteToCopy(copy, data, length);
}

Status MendFileTimes(std::FILE* file, const std::string& path, CalendarTime modification) {
  return Fails(kMendFileTimes) ? Chosen() : RealMendFileTimes(file, path, modification);
}

Status SetFileTimes(std::FILE* file, CalendarTime access, CalendarTime modification) {
  return Fails(kSetFileTimes) ? Chosen() : RealSetFileTimes(file, access, modification);
}

}  // namespace tolvex
