// What the POSIX layer's services share: the one mapping of errno to a
// Status, the file system's times, the opening and flushing of files, and
// what a mount is. Included once, by platform_posix.cpp, before its parts.
#ifndef TOLVEX_PLATFORM_POSIX_INTERNAL_H
#define TOLVEX_PLATFORM_POSIX_INTERNAL_H

// Its helpers are the layer's own: platform_posix.cpp alone includes it.
namespace {  // NOLINT(cert-dcl59-cpp,google-build-namespaces)

#if defined(TOLVEX_LINUX_CALLS)
// What statfs tells of the file systems the run treats apart: one in user
// space (fuse and fuseblk alike), and the kernel's own FAT driver.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
constexpr decltype(statfs::f_type) kMsdosMagic = 0x4d44;
#endif

// The last failure's errno that became a Status on this thread, for its
// words (SystemReason); 0 for none.
thread_local int gLastError = 0;

// The one place where errno becomes a Status.
Status StatusFromErrno(int error) {
  if (error != 0) {
    gLastError = error;
  }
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

// strerror_r's words, in either of its forms: the XSI one fills `buffer`
// and returns 0, the GNU one returns the words (perhaps its own).
[[maybe_unused]] const char* ErrorWords(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* ErrorWords(const char* result, const char* /*buffer*/) {
  return result;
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

// Wraps the open descriptor `fd` in an unbuffered binary stream of `mode`
// (Unbuffered): `refused`, with the descriptor closed, when the C run-time
// gives no stream.
Status UnbufferedStream(int fd, const char* mode, Status refused, std::FILE** file) {
  std::FILE* opened = fdopen(fd, mode);
  if (opened == nullptr) {
    (void)StatusFromErrno(errno);  // its words, for the report
    (void)close(fd);
  }
  return Unbuffered(opened, refused, file);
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

// Reads the small file `path` (a note, an owner file, one of the system's
// own under /proc) as text, at most `most` bytes: its first ones, or with
// `end` its last ones. False where it cannot be opened or read.
bool ReadSmallFile(const std::string& path, std::size_t most, std::string* text, bool end = false) {
  text->clear();
  // Not followed where it is a link, nor waited on where it is a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  off_t from = 0;
  struct stat info {};
  if (end && fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(most)) {
    from = info.st_size - static_cast<off_t>(most);
  }
  bool whole = true;
  for (char piece[4096]; text->size() < most;) {
    const std::size_t want = std::min(sizeof piece, most - text->size());
    const ssize_t got = pread(fd, piece, want, from + static_cast<off_t>(text->size()));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      whole = got == 0;
      break;
    }
    text->append(piece, static_cast<std::size_t>(got));
  }
  (void)close(fd);  // read only
  return whole;
}

// Whether the process `process` is gone: ESRCH, no such process. One that
// lives, or that this program may not signal (EPERM), may still be at its
// work. The mapping, made for files, has no status for a process that is
// gone: it would fold ESRCH into kFailed with errors of every other kind.
bool ProcessGone(unsigned long process) {
  return kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

#if defined(TOLVEX_LINUX_CALLS)
// The mount of device `device` as /proc/self/mountinfo gives it: false
// where it tells none.
bool MountOf(dev_t device, MountInfo* found) {
  // A system of thousands of mounts (containers) writes a line of about
  // 150 bytes for each.
  std::string table;
  if (!ReadSmallFile("/proc/self/mountinfo", std::size_t{16} << 20, &table)) {
    return false;
  }
  for (std::string::size_type start = 0; start < table.size();) {
    std::string::size_type end = table.find('\n', start);
    if (end == std::string::npos) {
      end = table.size();
    }
    MountInfo mount;
    if (ReadMountInfoLine(table.substr(start, end - start), &mount) &&
        mount.major == major(device) && mount.minor == minor(device)) {
      *found = mount;
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The file system type that /proc/self/mountinfo gives the mount of device
// `device` ("vfat", "fuse.fusefat"); empty where it tells none.
std::string MountTypeOf(dev_t device, std::string* superOptions) {
  MountInfo mount;
  if (!MountOf(device, &mount)) {
    return std::string();
  }
  if (superOptions != nullptr) {
    *superOptions = mount.superOptions;
  }
  return mount.type;
}
#endif

}  // namespace

#endif  // TOLVEX_PLATFORM_POSIX_INTERNAL_H
