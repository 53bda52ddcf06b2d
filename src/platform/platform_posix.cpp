// The platform services on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/platform.h"

const char kDirSeparator = '/';

struct Listing {
  DIR* dir = nullptr;
  std::string names;
};

namespace {

// The one place where errno becomes a Status.
Status StatusFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Status::kNotFound;
    case EEXIST:
    case ENOTEMPTY:
      return Status::kExists;
    case EISDIR:
      return Status::kNotAFile;
    default:
      return Status::kFailed;
  }
}

// The file system's time, whole seconds since the epoch, as a calendar time.
CalendarTime CalendarTimeFromTimespec(const timespec& time) {
  return time.tv_sec < 0 ? -1 : static_cast<CalendarTime>(time.tv_sec);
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

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Wildcard matching as the Windows listing does it: '*' is any run of
// characters, '?' any one, and case is ignored. On a mismatch the last '*'
// takes one more character, which is all the backtracking '*' needs.
bool MatchesWildcard(const std::string& pattern, const char* name) {
  std::string::size_type p = 0;
  std::string::size_type star = std::string::npos;
  const char* starName = name;
  while (*name != '\0') {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starName = name;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(*name))) {
      ++p;
      ++name;
    } else if (star != std::string::npos) {
      p = star + 1;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

// The entry's size and times come from stat of the entry, links followed.
// An entry whose stat fails is still reported, without size or times, so
// that opening it fails as any other unopenable file does.
void FillEntry(DIR* dir, const char* name, SourceEntry* entry) {
  *entry = SourceEntry{};
  entry->name = name;
  struct stat status {};
  if (fstatat(dirfd(dir), name, &status, 0) != 0) {
    return;
  }
  entry->attributes = S_ISDIR(status.st_mode) ? kDirectoryAttribute : 0;
  // POSIX stat keeps no creation time: it stays "not expressible".
  entry->lastAccessTime = CalendarTimeFromTimespec(status.st_atim);
  entry->lastWriteTime = CalendarTimeFromTimespec(status.st_mtim);
  entry->size = static_cast<std::uint64_t>(status.st_size);
}

// Opens `path` for binary streaming with the given open(2) flags.
Status OpenStream(const std::string& path, int flags, const char* mode, std::FILE** file) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    return StatusFromErrno(errno);
  }
  *file = fdopen(fd, mode);
  if (*file == nullptr) {
    close(fd);
    return Status::kFailed;
  }
  return Status::kOk;
}

// A name for a copy in the making, in the folder of `path`. It starts with a
// dot, so it is hidden, and holds no other dot, so no "*.ext" pattern with a
// plain extension matches it. The process id keeps two runs apart; the
// counter moves on past names left by earlier runs.
std::string TemporaryName(const std::string& path, unsigned attempt) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return folder + ".tolvex-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
}

// Gives `from` the name `to` unless `to` is taken, atomically: the complete
// copy appears under its name at once, and never replaces anything there.
Status MoveNoReplace(const std::string& from, const std::string& to) {
#if defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::kOk;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
    return StatusFromErrno(errno);
  }
#endif
  // Where the file system cannot rename without replacing, a hard link
  // claims the name just as exclusively.
  if (link(from.c_str(), to.c_str()) != 0) {
    return StatusFromErrno(errno);
  }
  unlink(from.c_str());
  return Status::kOk;
}

}  // namespace

bool ListFirst(const SearchPattern& pattern, Listing** listing, SourceEntry* entry) {
  if (pattern.names.find(kDirSeparator) != std::string::npos) {
    return false;
  }
  DIR* dir = opendir(pattern.folder.c_str());
  if (dir == nullptr) {
    return false;
  }
  auto* opened = new Listing{dir, pattern.names};
  if (!ListNext(opened, entry)) {
    ListClose(opened);
    return false;
  }
  *listing = opened;
  return true;
}

bool ListNext(Listing* listing, SourceEntry* entry) {
  while (const dirent* found = readdir(listing->dir)) {
    if (MatchesWildcard(listing->names, found->d_name)) {
      FillEntry(listing->dir, found->d_name, entry);
      return true;
    }
  }
  return false;
}

void ListClose(Listing* listing) {
  closedir(listing->dir);
  delete listing;
}

bool LocalFields(CalendarTime time, LocalTime* fields) {
  return LocalTimeFromCalendarTime(time, fields);
}

Status OpenForReading(const std::string& path, std::FILE** file) {
  // O_NONBLOCK keeps a FIFO from blocking the open; a regular file's reads
  // never block, so the flag may stay.
  std::FILE* opened = nullptr;
  const Status status = OpenStream(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, "rb", &opened);
  if (status != Status::kOk) {
    return status;
  }
  struct stat info {};
  if (fstat(fileno(opened), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(opened);
    return Status::kNotAFile;
  }
  *file = opened;
  return Status::kOk;
}

Status OpenNewCopy(const std::string& path, NewCopy* copy) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) {
    return Status::kExists;
  }
  if (errno != ENOENT) {
    return StatusFromErrno(errno);
  }
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::string temporary = TemporaryName(path, attempt);
    const Status status =
        OpenStream(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, "wb", &copy->stream);
    if (status != Status::kExists) {
      if (status == Status::kOk) {
        copy->temporaryPath = temporary;
        copy->path = path;
      }
      return status;
    }
  }
  return Status::kFailed;
}

Status CommitNewCopy(NewCopy* copy) {
  // Closing writes what the stream still buffers. A failure there, or any
  // earlier write that failed (a failed flush drops the buffered bytes, and
  // the close then has nothing left to fail on), means the copy is
  // incomplete, and it must not take the name.
  const bool written = std::ferror(copy->stream) == 0;
  const bool closed = std::fclose(copy->stream) == 0 && written;
  copy->stream = nullptr;
  const Status status = closed ? MoveNoReplace(copy->temporaryPath, copy->path) : Status::kFailed;
  if (status != Status::kOk) {
    unlink(copy->temporaryPath.c_str());
  }
  return status;
}

void DiscardNewCopy(NewCopy* copy) {
  std::fclose(copy->stream);
  copy->stream = nullptr;
  unlink(copy->temporaryPath.c_str());
}

Status SetFileTimes(std::FILE* file, CalendarTime access, CalendarTime modification) {
  if (access < 0 || modification < 0) {
    return Status::kFailed;
  }
  // A later write would move the modification time again, so the stream
  // hands everything it holds to the file before the times are set.
  if (std::fflush(file) != 0) {
    return Status::kFailed;
  }
  const timespec times[2] = {TimespecFromCalendarTime(access),
                             TimespecFromCalendarTime(modification)};
  if (futimens(fileno(file), times) != 0) {
    return StatusFromErrno(errno);
  }
  return Status::kOk;
}
