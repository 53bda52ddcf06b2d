// The platform services on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/mount_info.h"
#include "platform/platform.h"
#include "platform/system.h"

// Linux's own calls (files with no name, renames that refuse to replace,
// the flush of a whole file system, write-back of a range, /proc/self/fd,
// the FUSE and vfat magic of statfs), each with its portable fallback
// beside it, the one macOS and the BSDs take. A build without them
// (TOLVEX_NO_LINUX_CALLS) takes those fallbacks on Linux too, so that the
// tests run them.
#if defined(__linux__) && !defined(TOLVEX_NO_LINUX_CALLS)
#define TOLVEX_LINUX_CALLS 1
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

const char kDirSeparator = '/';

struct Listing {
  DIR* dir = nullptr;
  std::string names;  // the pattern, folded as the names are
  bool timesToo = true;
  bool cardClock = false;     // a FAT card read through Linux's vfat driver,
  long long cardOffset = 0;   // which gave its times this offset
};

struct SystemThread {
  pthread_t thread{};
};

namespace {

#if defined(TOLVEX_LINUX_CALLS)
// What statfs tells of the file systems the run treats apart: one in user
// space (fuse and fuseblk alike), and the kernel's own FAT driver.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
constexpr decltype(statfs::f_type) kMsdosMagic = 0x4d44;
#endif

// The one place where errno becomes a Status.
Status StatusFromErrno(int error) {
  switch (error) {
    case 0:  // readdir's end, which it tells only by leaving errno as it was
      return Status::kEnd;
    case ENOENT:
    case ENOTDIR:
      return Status::kNotFound;
    case EEXIST:
    case ENOTEMPTY:
      return Status::kExists;
    case EISDIR:
      return Status::kNotAFile;
    case EPERM:
    case EACCES:
      return Status::kDenied;
    case EMFILE:
    case ENFILE:
      return Status::kNoHandles;
    case EFBIG:
      return Status::kTooLarge;
    case EINVAL:  // flags the call or the file system does not know
    case ENOSYS:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return Status::kUnsupported;
    default:
      return Status::kFailed;
  }
}

// The file system's time, whole seconds since the epoch (st_mtime: each
// system names the finer field its own way), as a calendar time.
CalendarTime CalendarTimeFromSeconds(time_t seconds) {
  return seconds < 0 ? -1 : static_cast<CalendarTime>(seconds);
}

// The file's last modification in nanoseconds since the epoch, as finely
// as the system tells it (st_mtim on Linux and the BSDs, st_mtimespec on
// macOS; whole seconds elsewhere).
std::int64_t ModifiedNanoseconds(const struct stat& info) {
  const auto seconds = static_cast<std::int64_t>(info.st_mtime) * 1000000000;
#if defined(__APPLE__)
  return seconds + static_cast<std::int64_t>(info.st_mtimespec.tv_nsec);
#elif defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
  return seconds + static_cast<std::int64_t>(info.st_mtim.tv_nsec);
#else
  return seconds;
#endif
}

// A calendar time as the file system's time, whole seconds.
timespec TimespecFromCalendarTime(CalendarTime time) {
  timespec result{};
  result.tv_sec = static_cast<time_t>(time);
  result.tv_nsec = 0;
  return result;
}

// The local calendar fields of a moment, under the zone rules in force on
// that moment's own date: what `ls -l` and `date -r` show for a file.
bool LocalTimeFromCalendarTime(CalendarTime time, LocalTime* fields) {
  const auto moment = static_cast<time_t>(time);
  if (time < 0 || static_cast<CalendarTime>(moment) != time) {
    return false;
  }
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) {
    return false;
  }
  fields->year = local.tm_year + 1900;
  fields->month = local.tm_mon + 1;
  fields->day = local.tm_mday;
  fields->hour = local.tm_hour;
  fields->minute = local.tm_min;
  fields->second = local.tm_sec;
  return fields->year <= 9999;
}

// A name as the listing compares it: ASCII letters in lower case, as the
// Windows listing ignores their case.
std::string Folded(const char* name) {
  std::string folded = name;
  std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return folded;
}

// The entry's modification time comes from stat of the entry, links
// followed. An entry whose stat fails is still reported, without its time,
// and marked so: it is then a file that cannot be opened, whose time was never
// the problem.
void FillEntry(const Listing& listing, const char* name, SourceEntry* entry) {
  DIR* dir = listing.dir;
  *entry = SourceEntry{};
  entry->name = name;
  if (!listing.timesToo) {
    return;
  }
  struct stat status {};
  if (fstatat(dirfd(dir), name, &status, 0) != 0) {
    entry->described = false;
    return;
  }
  entry->lastWriteTime = CalendarTimeFromSeconds(status.st_mtime);
  if (listing.cardClock) {
    // Named by the card's own clock, as Windows names it, whatever offset
    // the driver applied and whatever the date.
    entry->lastWriteTime = CardClockInstant(entry->lastWriteTime, listing.cardOffset);
  }
}

// open(2) for every file the run opens. Reading through the descriptor
// leaves the file's access time alone where the system can (O_NOATIME, for
// the file's owner): the source's on a camera's card, and the copy's, which
// has its source's time.
int OpenFile(const char* path, int flags) {
#if defined(O_NOATIME)
  const int fd = open(path, flags | O_NOATIME | O_CLOEXEC, 0666);
  if (fd >= 0 || StatusFromErrno(errno) != Status::kDenied) {
    return fd;
  }
#endif
  return open(path, flags | O_CLOEXEC, 0666);
}

// Opens `path` with the given open(2) flags as such a stream.
Status OpenStream(const std::string& path, int flags, const char* mode, std::FILE** file) {
  const int fd = OpenFile(path.c_str(), flags);
  if (fd < 0) {
    return StatusFromErrno(errno);
  }
  return UnbufferedStream(fd, mode, Status::kFailed, file);
}

// Puts one file's data and times on stable storage. Where the system has
// F_FULLFSYNC (macOS), fsync reaches only the disk's own cache, and that
// flush reaches the disk.
bool SyncFile(int fd) {
#if defined(F_FULLFSYNC)
  if (fcntl(fd, F_FULLFSYNC) == 0) {
    return true;
  }
#endif
  return fsync(fd) == 0;
}

// This start of the machine and the process ids it is told in, for the
// names of copies in the making: Linux's boot id (its 32 hexadecimal
// digits) and the number of the process's pid namespace (so that a run in
// one container never takes a run in another, whose process ids it cannot
// see, for gone). Empty where the system does not tell them.
const std::string& BootId() {
  static const std::string id = [] {
    std::string digits;
    if (std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
      char text[64] = {};
      if (std::fgets(text, sizeof text, file) != nullptr) {
        for (const char* c = text; *c != '\0' && *c != '\n'; ++c) {
          if (std::isxdigit(static_cast<unsigned char>(*c)) != 0) {
            digits += *c;
          } else if (*c != '-') {
            digits.clear();
            break;
          }
        }
      }
      (void)std::fclose(file);  // read only
    }
    // "pid:[4026531836]"
    char link[64] = {};
    const ssize_t length = readlink("/proc/self/ns/pid", link, sizeof link - 1);
    const std::string space = length > 0 ? std::string(link, static_cast<std::size_t>(length)) : "";
    const std::string::size_type open = space.find('[');
    const std::string number =
        open == std::string::npos ? "" : space.substr(open + 1, space.size() - open - 2);
    if (digits.size() != 32 || number.empty() || space.back() != ']' ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      return std::string();
    }
    return digits + "-" + number;
  }();
  return id;
}

// Temporary names that stayed beside a named copy because their removal
// failed; tried again when the folder's names are made durable.
std::vector<std::string>& LeftBehind() {
  static std::vector<std::string> names;
  return names;
}

// The note of the name this process claimed last, in the one folder it
// names copies in (ClaimNoteName), open from its first claim there.
struct ClaimNote {
  std::string folder;
  std::string path;
  int fd = -1;
};

ClaimNote& TheClaimNote() {
  static ClaimNote note;
  return note;
}

// Closes and removes the note: no claim of this process stands in its
// folder now.
void ForgetClaimNote() {
  ClaimNote& note = TheClaimNote();
  if (note.fd >= 0) {
    (void)close(note.fd);
    (void)unlink(note.path.c_str());
  }
  note = ClaimNote();
}

// Writes down that this process holds the claim `claimed` (an empty file
// under a copy's name, the copy to be renamed over it), so that a run that
// finds it after this process died knows the empty file for a claim no one
// holds. Nothing where the system tells no boot, which could tell no later
// run that this process is gone. The note is written only once the claim
// is this process's, so that it never names another's.
void NoteClaim(const std::string& claimed) {
  const std::string& boot = BootId();
  if (boot.empty()) {
    return;
  }
  const std::string folder = FolderOf(claimed, "/");
  ClaimNote& note = TheClaimNote();
  if (note.fd >= 0 && note.folder != folder) {
    ForgetClaimNote();
  }
  if (note.fd < 0) {
    note.folder = folder;
    note.path = ClaimNoteName(folder, TemporaryOwner(boot, static_cast<unsigned long>(getpid())));
    note.fd = open(note.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (note.fd < 0) {
      return;  // a claim without its note: as safe as before, only not removed by a rerun
    }
  }
  // Its first line is read: what an earlier, longer name left after it
  // does not count.
  const std::string line = claimed.substr(folder.size()) + "\n";
  (void)!pwrite(note.fd, line.data(), line.size(), 0);
}

// Takes the note `name` of a run that died from `folder`, and removes the
// claim it names where that is still an empty file: no copy was renamed
// over it. A note another run took first is left to it.
void RemoveDeadClaim(const std::string& folder, const std::string& name, const std::string& boot) {
  const std::string taken =
      ClaimNoteName(folder, TemporaryOwner(boot, static_cast<unsigned long>(getpid())), true);
  if (rename((folder + name).c_str(), taken.c_str()) != 0) {
    return;
  }
  std::string claimed;
  if (std::FILE* file = std::fopen(taken.c_str(), "re")) {
    for (int c = 0; (c = std::fgetc(file)) != EOF && c != '\n' && claimed.size() < 4096;) {
      claimed += static_cast<char>(c);
    }
    (void)std::fclose(file);  // read only
  }
  struct stat info {};
  if (!claimed.empty() && claimed.find('/') == std::string::npos && claimed[0] != '.' &&
      lstat((folder + claimed).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size == 0) {
    (void)unlink((folder + claimed).c_str());
  }
  (void)unlink(taken.c_str());
}

// Removes a temporary name that a named copy has no more need of.
void RemoveTemporaryName(const std::string& temporary) {
  if (unlink(temporary.c_str()) != 0 && StatusFromErrno(errno) != Status::kNotFound) {
    LeftBehind().push_back(temporary);
  }
}

// Gives `from` the name `to` on a file system that can neither rename
// without replacing nor link (exFAT, FAT, many through FUSE). A look-up and
// a plain rename would let two runs at once both find the name free, and
// the second rename would replace the first one's picture. So the name is
// claimed first by creating an empty file under it: O_EXCL creates it only
// where nothing bears it, at once against any other program (the kernel
// holds the folder from the look-up to the create, and FUSE passes the
// flag on to its program). The process notes the claim as its own, and the
// copy, durable already, is then renamed over it. A kill between the two
// leaves that empty file under the name; the next run finds the note of a
// process that is gone, and removes the claim it names.
//
// Some of these file systems stamp a file with the time of its rename (FAT
// through fusefat): the copy, open on `fd`, is checked after its rename and
// given its times again where they moved, durable before it counts.
Status ClaimThenRename(int fd, const std::string& from, const std::string& to) {
  struct stat before {};
  if (fstat(fd, &before) != 0) {
    return StatusFromErrno(errno);
  }
  const int claim = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (claim < 0) {
    return StatusFromErrno(errno);  // kExists when anything bears the name
  }
  NoteClaim(to);
  if (close(claim) != 0) {
    (void)unlink(to.c_str());  // the claim is ours, and empty
    return Status::kFailed;
  }
  if (rename(from.c_str(), to.c_str()) != 0) {
    const Status renamed = StatusFromErrno(errno);
    (void)unlink(to.c_str());
    return renamed == Status::kExists ? Status::kFailed : renamed;
  }
  struct stat after {};
  const bool moved = fstat(fd, &after) != 0 || after.st_mtime != before.st_mtime ||
                     after.st_atime != before.st_atime;
  if (moved) {
    // Times that cannot be set leave a whole copy, as at its first setting;
    // a flush that fails leaves no copy durable, so its name is taken back.
    const timespec times[2] = {TimespecFromCalendarTime(before.st_atime),
                               TimespecFromCalendarTime(before.st_mtime)};
    if (futimens(fd, times) == 0 && !SyncFile(fd)) {
      (void)unlink(to.c_str());
      return Status::kFailed;
    }
  }
  return Status::kOk;
}

// What a mounted file system was found unable to do when a copy was named
// there: rename without replacing, or link. exFAT, FAT and sshfs refuse
// both for every copy, so each mount is asked once a run (the first copy
// named there still makes both calls), and its later copies go straight to
// the claim. Kept per device (st_dev), on the run's thread alone.
struct NamingRefusals {
  dev_t device;
  bool renameNoReplace;
  bool link;
};

NamingRefusals& RefusalsOf(dev_t device) {
  static std::vector<NamingRefusals> mounts;
  for (NamingRefusals& mount : mounts) {
    if (mount.device == device) {
      return mount;
    }
  }
  mounts.push_back(NamingRefusals{device, false, false});
  return mounts.back();
}

// Gives `from` the name `to` unless `to` is taken: atomically, where the
// file system can (the complete copy appears under its name at once, and
// never replaces anything there); else by a claim of the name that nothing
// else can take meanwhile.
Status MoveNoReplace(int fd, const std::string& from, const std::string& to) {
  // A copy whose device is not told is named as on a mount not yet asked.
  struct stat held {};
  NamingRefusals unknown{0, false, false};
  NamingRefusals& refused = fstat(fd, &held) == 0 ? RefusalsOf(held.st_dev) : unknown;
#if defined(TOLVEX_LINUX_CALLS) && defined(RENAME_NOREPLACE)
  if (!refused.renameNoReplace) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return Status::kOk;
    }
    const Status renamed = StatusFromErrno(errno);
    if (renamed != Status::kUnsupported) {
      return renamed;
    }
    refused.renameNoReplace = true;
  }
#endif
  // A hard link claims the name just as exclusively.
  if (!refused.link) {
    if (link(from.c_str(), to.c_str()) == 0) {
      RemoveTemporaryName(from);
      return Status::kOk;
    }
    const Status linked = StatusFromErrno(errno);
    // EPERM: the file system makes no hard links.
    if (linked != Status::kUnsupported && linked != Status::kDenied) {
      return linked;
    }
    refused.link = true;
  }
  return ClaimThenRename(fd, from, to);
}

// Creates the copy as a file with no name in `folder` (Linux's O_TMPFILE):
// until it is linked under its name it is in no folder at all, so a run
// killed mid-copy leaves nothing behind. kNotFound for a missing folder,
// kNoHandles when no descriptor is free; kFailed where the file system or
// the system cannot do it.
Status OpenUnnamedFile(const std::string& folder, std::FILE** file) {
#if defined(TOLVEX_LINUX_CALLS) && defined(O_TMPFILE)
  // Linking it later goes through /proc/self/fd, which must be there. A
  // file system that cannot make such a file (EOPNOTSUPP; EISDIR from a
  // kernel that does not know the flag) is not asked again in this run.
  static bool possible = access("/proc/self/fd", X_OK) == 0;
  if (possible) {
    const int fd = OpenFile(FolderPathOf(folder), O_TMPFILE | O_RDWR);
    if (fd >= 0) {
      return UnbufferedStream(fd, "w+b", Status::kFailed, file);
    }
    const Status status = StatusFromErrno(errno);
    if (status == Status::kNotFound || status == Status::kNoHandles) {
      return status;
    }
    possible = status != Status::kUnsupported && status != Status::kNotAFile;
  }
#endif
  (void)folder;
  (void)file;
  return Status::kFailed;
}

// Gives the unnamed file open on `fd` the name `path`; linkat never replaces
// what bears the name already.
Status LinkUnnamedFile(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return StatusFromErrno(errno);
  }
  return Status::kOk;
}

// Whether everything written to the open file `fd` has reached its disk
// without a write-back error, after a flush of its file system: little or
// nothing is left to write then, so this mostly waits (it still starts any
// write left), and it tells the file's own write-back error, which syncfs
// itself reports only on newer kernels. Without sync_file_range it is the
// file's full flush.
bool WrittenBack(int fd) {
#if defined(TOLVEX_LINUX_CALLS) && defined(SYNC_FILE_RANGE_WRITE)
  return sync_file_range(
             fd, 0, 0,
             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
#else
  return SyncFile(fd);
#endif
}

// Whether the file system of the file open on `fd` may not show at once a
// time it gave the file: one in user space (FUSE), and any where the
// system cannot tell which it is.
bool MayHideItsTimes(int fd) {
#if defined(TOLVEX_LINUX_CALLS)
  struct statfs info {};
  return fstatfs(fd, &info) != 0 || info.f_type == kFuseMagic;
#else
  (void)fd;
  return true;
#endif
}

// One flush of the whole file system that holds `fd`: every file's data and
// times, and the journal, written and on stable storage. False where the
// system has no such call, or it fails, or it may do nothing: a file
// system in user space (FUSE) is flushed only where its program takes the
// request, which fsync always reaches.
bool SyncFileSystemOf(int fd) {
#if defined(TOLVEX_LINUX_CALLS)
  struct statfs info {};
  return fstatfs(fd, &info) == 0 && info.f_type != kFuseMagic && syncfs(fd) == 0;
#else
  (void)fd;
  return false;
#endif
}

#if defined(TOLVEX_LINUX_CALLS)
// The file system type that /proc/self/mountinfo gives the mount of device
// `device` ("vfat", "fuse.fusefat"); empty where it tells none.
std::string MountTypeOf(dev_t device, std::string* superOptions) {
  std::FILE* file = std::fopen("/proc/self/mountinfo", "re");
  if (file == nullptr) {
    return std::string();
  }
  std::string found;
  std::string line;
  for (int c = 0; found.empty() && (c = std::fgetc(file)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    MountInfo mount;
    if (ReadMountInfoLine(line, &mount) && mount.major == major(device) &&
        mount.minor == minor(device)) {
      found = mount.type;
      if (superOptions != nullptr) {
        *superOptions = mount.superOptions;
      }
    }
    line.clear();
  }
  (void)std::fclose(file);  // read only
  return found;
}
#endif

// Whether the open folder `dir` is on a FAT card read through Linux's own
// vfat driver (statfs's MSDOS_SUPER_MAGIC), and the offset the driver gave
// its times: the mount's option, from /proc/self/mountinfo, else the
// kernel's timezone. Elsewhere (exFAT's stamps may carry their own offset)
// the times stay as they are.
bool ReadsACardsClock(DIR* dir, long long* offset) {
#if defined(TOLVEX_LINUX_CALLS)
  struct statfs info {};
  struct stat where {};
  if (fstatfs(dirfd(dir), &info) != 0 || info.f_type != kMsdosMagic || fstat(dirfd(dir), &where) != 0) {
    return false;
  }
  std::string options;
  (void)MountTypeOf(where.st_dev, &options);
  timeval now{};
  struct timezone kernel {};
  const int minutesWest = gettimeofday(&now, &kernel) == 0 ? kernel.tz_minuteswest : 0;
  *offset = VfatDriverOffset(options, minutesWest);
  return true;
#else
  (void)dir;
  (void)offset;
  return false;
#endif
}

// How many descriptors the process has open, as /proc/self/fd lists them
// (itself one of them while it is read): false where the system has none.
bool ListedOpenDescriptors(std::size_t* open) {
#if defined(TOLVEX_LINUX_CALLS)
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) {
    return false;
  }
  std::size_t listed = 0;
  while (const dirent* fd = readdir(fds)) {
    listed += fd->d_name[0] != '.' ? 1 : 0;
  }
  closedir(fds);
  *open = listed > 0 ? listed - 1 : 0;
  return true;
#else
  (void)open;
  return false;
#endif
}

// How many of the process's `limit` descriptors are not open: those listed
// where the system lists them, or else each one asked.
std::size_t FreeDescriptors(rlim_t limit) {
  std::size_t open = 0;
  if (!ListedOpenDescriptors(&open)) {
    const int most = static_cast<int>(std::min<rlim_t>(limit, 65536));
    for (int fd = 0; fd < most; ++fd) {
      open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
  }
  return open < limit ? static_cast<std::size_t>(limit - open) : 0;
}

// The signals that ask for a stop, and what each did before CatchStops.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gBeforeStops[sizeof kStopSignals / sizeof kStopSignals[0]];
bool gStopsCaught = false;

// Set by the handler, read by the run: all a signal handler may safely do.
volatile std::sig_atomic_t gStopAsked = 0;

extern "C" void NoteStop(int /*signal*/) { gStopAsked = 1; }

}  // namespace

CalendarTime CardClockInstant(CalendarTime driverInstant, long long driverOffset) {
  if (driverInstant < 0) {
    return -1;
  }
  // The wall clock's fields, read as UTC, then as local time by the rules
  // for that date (mktime with no daylight saving given).
  const auto wall = static_cast<time_t>(driverInstant - driverOffset);
  std::tm fields{};
  if (driverInstant - driverOffset < 0 || gmtime_r(&wall, &fields) == nullptr) {
    return -1;
  }
  fields.tm_isdst = -1;
  const time_t local = std::mktime(&fields);
  return local == static_cast<time_t>(-1) ? -1 : static_cast<CalendarTime>(local);
}

Status OpenListing(const SearchPattern& pattern, Listing** listing) {
  // Only the folder is opened; the pattern is matched against bare names,
  // none of which holds a separator, so one in the pattern matches nothing.
  DIR* dir = opendir(pattern.folder.c_str());
  if (dir == nullptr) {
    return StatusFromErrno(errno);  // kNotFound for a missing folder
  }
  auto* opened = new Listing{dir, Folded(pattern.names.c_str()), pattern.timesToo};
  opened->cardClock = ReadsACardsClock(dir, &opened->cardOffset);
  *listing = opened;
  return Status::kOk;
}

Status FirstEntry(Listing* listing, SourceEntry* entry) { return ListNext(listing, entry); }

Status ListNext(Listing* listing, SourceEntry* entry) {
  // readdir tells its end from an error only by errno: unchanged at the end.
  for (;;) {
    errno = 0;
    const dirent* found = readdir(listing->dir);
    if (found == nullptr) {
      const Status status = StatusFromErrno(errno);
      return status == Status::kNotFound ? Status::kFailed : status;
    }
    if (MatchesWildcard(listing->names, Folded(found->d_name))) {
      FillEntry(*listing, found->d_name, entry);
      return Status::kOk;
    }
  }
}

void ListClose(Listing* listing) {
  closedir(listing->dir);
  delete listing;
}

std::string FolderFromArgument(const std::string& argument) {
  return !argument.empty() && argument.back() == kDirSeparator ? argument
                                                               : argument + kDirSeparator;
}

void CatchStops() {
  // SA_RESETHAND: the handler serves once, so the same signal again ends
  // the program as it would have. SA_RESTART: a call the signal lands in
  // goes on, so a stop never shows as a failed read or write.
  struct sigaction note {};
  note.sa_handler = NoteStop;
  sigemptyset(&note.sa_mask);
  note.sa_flags = SA_RESTART | SA_RESETHAND;
  for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
    struct sigaction& before = gBeforeStops[i];
    if (sigaction(kStopSignals[i], nullptr, &before) != 0) {
      before.sa_handler = SIG_DFL;
      continue;
    }
    if (before.sa_handler != SIG_IGN) {  // nohup's SIGHUP, a background job's SIGINT
      (void)sigaction(kStopSignals[i], &note, nullptr);
    }
  }
  gStopsCaught = true;
}

bool StopAsked() { return gStopAsked != 0; }

void ReleaseStops(int /*status*/) {
  if (!gStopsCaught) {
    return;
  }
  for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
    (void)sigaction(kStopSignals[i], &gBeforeStops[i], nullptr);
  }
  gStopsCaught = false;
}

void BeginConsoleOutput() {}  // a terminal shows the bytes as they come

Status WriteConsoleLine(const std::string& line) { return WriteLineToOutput(line); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void EndConsoleOutput() {}

namespace {
int DescriptorOf(ConsoleStream stream) {
  return stream == ConsoleStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
}
}  // namespace

bool IsTerminal(ConsoleStream stream) { return isatty(DescriptorOf(stream)) == 1; }

int TerminalColumns(ConsoleStream stream) {
  winsize size{};
  if (ioctl(DescriptorOf(stream), TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

bool LocalFields(CalendarTime time, LocalTime* fields) {
  return LocalTimeFromCalendarTime(time, fields);
}

Status OpenForReading(const std::string& path, std::FILE** file, std::uint64_t* size) {
  // O_NONBLOCK keeps a FIFO from blocking the open; a regular file's reads
  // never block, so the flag may stay.
  std::FILE* opened = nullptr;
  const Status status = OpenStream(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, "rb", &opened);
  if (status != Status::kOk) {
    return status;
  }
  struct stat info {};
  if (fstat(fileno(opened), &info) != 0 || !S_ISREG(info.st_mode)) {
    (void)std::fclose(opened);  // read-only: nothing to lose
    return Status::kNotAFile;
  }
  if (size != nullptr) {
    *size = static_cast<std::uint64_t>(info.st_size);
  }
  *file = opened;
  return Status::kOk;
}

Status StateOfOpenFile(std::FILE* file, FileState* state) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) {
    return StatusFromErrno(errno);
  }
  state->size = static_cast<std::uint64_t>(info.st_size);
  state->modified = ModifiedNanoseconds(info);
  return Status::kOk;
}

Status LookUpName(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) {
    return S_ISREG(info.st_mode) ? Status::kExists : Status::kNotAFile;
  }
  return StatusFromErrno(errno);
}

void RemoveLeftoverCopies(const std::string& folder) {
  const std::string& boot = BootId();
  DIR* dir = opendir(FolderPathOf(folder));
  if (boot.empty() || dir == nullptr) {
    if (dir != nullptr) {
      closedir(dir);
    }
    return;
  }
  std::vector<std::string> leftovers;
  std::vector<std::string> deadClaims;
  while (const dirent* found = readdir(dir)) {
    unsigned long process = 0;
    // A note of a run that died, or of this process's pid before (no claim
    // of this run stands yet).
    if (ClaimNoteOfBoot(found->d_name, boot, &process) &&
        (process == static_cast<unsigned long>(getpid()) ||
         (kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH))) {
      deadClaims.emplace_back(found->d_name);
      continue;
    }
    // ESRCH: no such process. One that lives, or that this program may not
    // signal (EPERM), may still be writing its copy. The mapping, made for
    // files, has no status for a process that is gone: it would fold ESRCH
    // into kFailed with errors of every other kind.
    if (TemporaryOfBoot(found->d_name, boot, &process) &&
        kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH) {
      leftovers.emplace_back(folder + found->d_name);
    }
  }
  closedir(dir);
  for (const std::string& leftover : leftovers) {
    (void)unlink(leftover.c_str());  // one that stays is tried by the next run
  }
  for (const std::string& note : deadClaims) {
    RemoveDeadClaim(folder, note, boot);
  }
}

Status OpenNewCopy(const std::string& path, NewCopy* copy) {
  copy->path = path;
  copy->temporaryPath.clear();
  const std::string folder = FolderOf(path, "/");
  const Status unnamed = OpenUnnamedFile(folder, &copy->stream);
  if (unnamed != Status::kFailed) {
    return unnamed;
  }
  std::string temporary;
  const Status status = CreateUnderTemporaryName(
      folder, TemporaryOwner(BootId(), static_cast<unsigned long>(getpid())),
      [&](const std::string& name) {
        const int fd = OpenFile(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY);
        if (fd < 0) {
          return StatusFromErrno(errno);
        }
        const Status opened = UnbufferedStream(fd, "w+b", Status::kFailed, &copy->stream);
        if (opened != Status::kOk) {
          (void)unlink(name.c_str());  // a file no stream holds would stay for ever
        }
        return opened;
      },
      &temporary);
  if (status == Status::kOk) {
    copy->temporaryPath = temporary;
  }
  return status;
}

std::uint64_t LargestFileIn(const std::string& folder) {
  constexpr std::uint64_t kAny = ~std::uint64_t{0};
#if defined(TOLVEX_LINUX_CALLS)
  // The kernel's own FAT driver, and fusefat, which holds 2 GiB less a byte
  // (a larger file fails with EPERM after those bytes are written).
  struct statfs info {};
  struct stat where {};
  const char* path = FolderPathOf(folder);
  if (statfs(path, &info) != 0 || stat(path, &where) != 0) {
    return kAny;
  }
  if (info.f_type == kMsdosMagic) {
    return kLargestFatFile;
  }
  if (info.f_type == kFuseMagic) {
    const std::string type = MountTypeOf(where.st_dev, nullptr);
    if (type == "fuse.fusefat" || type == "fuseblk.fusefat") {
      return (std::uint64_t{1} << 31) - 1;
    }
  }
#else
  (void)folder;
#endif
  return kAny;
}

Status WriteToCopy(std::FILE* copy, const void* data, std::size_t length) {
  if (std::fwrite(data, 1, length, copy) == length) {
    return Status::kOk;
  }
  const Status status = StatusFromErrno(errno);
  if (status != Status::kTooLarge) {
    return status;
  }
  // EFBIG also stops a write past the process's own file size limit
  // (RLIMIT_FSIZE): that is a limit of this run, not of the file system.
  rlimit limit{};
  const off_t reached = ftello(copy);
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && reached >= 0 &&
      static_cast<std::uint64_t>(reached) + length > static_cast<std::uint64_t>(limit.rlim_cur)) {
    return Status::kFailed;
  }
  return Status::kTooLarge;
}

std::size_t NewCopiesOpenAtOnce() {
  // Besides its copies the run holds the listing, a source, a file under a
  // taken name and a folder it flushes; the rest of what is free, with a
  // margin, is shared out.
  constexpr std::size_t kMost = 1024;
  constexpr std::size_t kOthers = 8;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMost;
  }
  const std::size_t free = FreeDescriptors(limit.rlim_cur);
  return free > kOthers + 1 ? std::min(free - kOthers, kMost) : 1;
}

void StartWriteBack(std::FILE* file, std::uint64_t offset, std::uint64_t length) {
#if defined(TOLVEX_LINUX_CALLS) && defined(SYNC_FILE_RANGE_WRITE)
  // Only a request: a failure shows again when the copy is flushed.
  (void)sync_file_range(fileno(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                        SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)offset;
  (void)length;
#endif
}

std::FILE* StreamOfDescriptor(int fd, const char* mode) { return fdopen(fd, mode); }

void CloseDescriptor(int fd) { close(fd); }

void FlushCopies(const std::vector<NewCopy*>& copies, std::vector<Status>* results) {
  if (copies.empty()) {
    return;
  }
  // The copies share one folder, so one file system: one flush serves them
  // all. Where it fails (the failure may be another file's), or there is
  // none, each copy is flushed on its own and answers for itself alone.
  const bool flushed = SyncFileSystemOf(fileno(copies.front()->stream));
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const int fd = fileno(copies[i]->stream);
    if ((*results)[i] == Status::kOk && !(flushed ? WrittenBack(fd) : SyncFile(fd))) {
      (*results)[i] = Status::kFailed;
    }
  }
}

namespace {

// Reads the copy open on `fd` back from its disk, piece by piece.
Status ReadBackFromDisk(int fd, unsigned char* room, std::size_t roomBytes, TakePiece take,
                        void* context) {
  // Flushed, the copy's pages in memory are clean, and the system drops
  // them on request: the reads that follow reach the disk (on Linux, FUSE
  // passes them on to its program). macOS reads past its memory once told.
#if defined(F_NOCACHE)
  (void)fcntl(fd, F_NOCACHE, 1);
#endif
#if defined(POSIX_FADV_DONTNEED)
  const int dropped = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (dropped != 0) {
    return StatusFromErrno(dropped);
  }
#endif
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, room, roomBytes, at);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return StatusFromErrno(errno);
    }
    if (got == 0) {
      return Status::kOk;
    }
    if (!take(context, room, static_cast<std::size_t>(got))) {
      return Status::kFailed;
    }
    at += got;
  }
}

}  // namespace

Status ReadBackCopy(NewCopy* copy, unsigned char* room, std::size_t roomBytes, TakePiece take,
                    void* context) {
  const int fd = fileno(copy->stream);
  struct stat before {};
  if (fstat(fd, &before) != 0) {
    return StatusFromErrno(errno);
  }
  const Status read = ReadBackFromDisk(fd, room, roomBytes, take, context);
  if (read != Status::kOk) {
    return read;
  }
  // A file system that keeps access times its own way (in user space, or
  // on a server) may stamp the copy with the time of its read-back: it
  // gets its source's times again, durable before it counts, as after a
  // rename that moved them. One in user space may not show the stamp yet
  // (sshfs keeps what it last heard of a file's times for a while), so
  // there, and wherever the system cannot tell, the times are set again
  // whatever it shows.
  struct stat after {};
  if (fstat(fd, &after) != 0) {
    return StatusFromErrno(errno);
  }
  const bool moved = after.st_atime != before.st_atime || after.st_mtime != before.st_mtime;
  if (!moved && !MayHideItsTimes(fd)) {
    return Status::kOk;
  }
  const timespec times[2] = {TimespecFromCalendarTime(before.st_atime),
                             TimespecFromCalendarTime(before.st_mtime)};
  if (futimens(fd, times) != 0) {
    return Status::kOk;  // a copy whose times cannot be set is still whole
  }
  return !moved || SyncFile(fd) ? Status::kOk : Status::kFailed;
}

Status GiveCopyItsName(NewCopy* copy) {
  const int fd = fileno(copy->stream);
  return copy->temporaryPath.empty() ? LinkUnnamedFile(fd, copy->path)
                                     : MoveNoReplace(fd, copy->temporaryPath, copy->path);
}

void TakeBackName(const std::string& path) { unlink(path.c_str()); }

SystemThread* StartSystemThread(HelperThread* helper) {
  std::unique_ptr<SystemThread> system(new (std::nothrow) SystemThread);
  pthread_attr_t attributes;
  if (!system || pthread_attr_init(&attributes) != 0) {
    return nullptr;
  }
  (void)pthread_attr_setstacksize(&attributes, kHelperStackBytes);
  const int started = pthread_create(
      &system->thread, &attributes,
      [](void* self) -> void* {
        RunHelperWork(static_cast<HelperThread*>(self));
        return nullptr;
      },
      helper);
  (void)pthread_attr_destroy(&attributes);
  return started == 0 ? system.release() : nullptr;
}

void JoinSystemThread(SystemThread* thread) {
  (void)pthread_join(thread->thread, nullptr);
  delete thread;
}

Status SyncFolder(const std::string& folder) {
  // No claim of this process stands once its copies are named.
  if (TheClaimNote().fd >= 0 && TheClaimNote().folder == folder) {
    ForgetClaimNote();
  }
  // A temporary name whose removal failed before goes with the others.
  std::vector<std::string> left;
  left.swap(LeftBehind());
  for (const std::string& temporary : left) {
    RemoveTemporaryName(temporary);
  }
  const int fd = open(FolderPathOf(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return StatusFromErrno(errno);
  }
  // A file system that cannot sync a folder (EINVAL) keeps its names as
  // they come; there is nothing more to ask of it.
  const bool synced = SyncFile(fd) || StatusFromErrno(errno) == Status::kUnsupported;
  close(fd);
  return synced ? Status::kOk : Status::kFailed;
}

bool SyncFileSystemHolding(const std::string& path) {
  const std::string folder = FolderOf(path, "/");
  const int dir = open(FolderPathOf(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool flushed = dir >= 0 && SyncFileSystemOf(dir);
  if (dir >= 0) {
    close(dir);
  }
  return flushed;
}

bool SyncFoundFile(const std::string& path) {
  const int fd = OpenFile(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  const bool synced = fd >= 0 && SyncFile(fd);
  if (fd >= 0) {
    close(fd);
  }
  return synced;
}

void DiscardNewCopy(NewCopy* copy) {
  (void)std::fclose(copy->stream);  // the copy goes either way
  copy->stream = nullptr;
  if (!copy->temporaryPath.empty()) {
    unlink(copy->temporaryPath.c_str());
  }
}

Status MendFileTimes(std::FILE* file, const std::string& /*path*/, CalendarTime modification) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) {
    return StatusFromErrno(errno);
  }
  if (KeptAsGiven(CalendarTimeFromSeconds(info.st_mtime), modification)) {
    return Status::kOk;
  }
  if (modification < 0) {
    return Status::kFailed;
  }
  // The times of a file its owner opened may be set through any
  // descriptor of it.
  const timespec times[2] = {TimespecFromCalendarTime(modification),
                             TimespecFromCalendarTime(modification)};
  if (futimens(fileno(file), times) != 0) {
    return StatusFromErrno(errno);
  }
  return Status::kOk;
}

bool SettableTime(CalendarTime time) { return time >= 0; }

Status SetTimesOfFile(std::FILE* file, CalendarTime access, CalendarTime modification) {
  const timespec times[2] = {TimespecFromCalendarTime(access),
                             TimespecFromCalendarTime(modification)};
  if (futimens(fileno(file), times) != 0) {
    return StatusFromErrno(errno);
  }
  return Status::kOk;
}
