/*
 * Builds throwaway file trees for tests and reads back what became of them. SetUp makes a fresh
 * folder and keeps its path in root_, which Path puts before the names the Make functions take, so
 * these work only between SetUp and TearDown. File makers write the content first and set the
 * times last, since a write would move them. The free functions take paths as given and mostly
 * report failure as an empty or zero result.
 */
#include "posix_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Counts years from March, so a leap day falls at the end of its year and needs no special case.
// For 2024-02-29, y is 2023, era 5, yearOfEra 23, dayOfYear 365 and dayOfEra 8765, which gives
// 730485 + 8765 - 719468 = 19782 days. The fields are not range-checked.
std::int64_t UtcTime(int year, int month, int day, int hour, int minute, int second) {
  // Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
  const int y = year - (month <= 2 ? 1 : 0);
  // Division truncates towards zero, so negative years are shifted to round down: -1 gives era -1
  // and yearOfEra 399, never a negative year of the era.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

void TempDirTest::SetUp() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tolvex-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, hence the writable buffer. If it fails, the
  // assertion returns with root_ still empty, and TearDown then removes nothing.
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  root_ = pattern + "/";
}

void TempDirTest::TearDown() {
  if (root_.empty()) return;
  // FTW_DEPTH visits a folder after its contents, so it is empty when removed; FTW_PHYS removes a
  // link itself and does not walk into its target. A failed removal ends the walk.
  nftw(
      root_.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string TempDirTest::Path(const std::string& relative) const { return root_ + relative; }

void TempDirTest::MakeDir(const std::string& relative) const {
  ASSERT_EQ(mkdir(Path(relative).c_str(), 0777), 0) << relative;
}

void TempDirTest::MakeFile(const std::string& relative, const std::string& content,
                           std::int64_t mtime, long nanoseconds) const {
  {
    // The inner scope closes the stream, and so flushes it, before the times are set.
    std::ofstream out(Path(relative), std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << relative;
  }
  const timespec times[2] = {{static_cast<time_t>(mtime), nanoseconds},
                             {static_cast<time_t>(mtime), nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path(relative).c_str(), times, 0), 0) << relative;
}

void TempDirTest::PutFile(const std::string& relative, const std::string& content,
                          std::int64_t mtime) const {
  // For "a/b/c.txt" this makes "a", then "a/b"; a folder that could not be made shows when
  // MakeFile fails.
  for (std::string::size_type slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    (void)mkdir(Path(relative.substr(0, slash)).c_str(), 0777);  // there already, or made
  }
  MakeFile(relative, content, mtime);
}

void TempDirTest::MakeFifo(const std::string& relative) const {
  ASSERT_EQ(mkfifo(Path(relative).c_str(), 0666), 0) << relative;
}

// The target is stored as given, without root_, and need not exist.
void TempDirTest::MakeLink(const std::string& relative, const std::string& target) const {
  ASSERT_EQ(symlink(target.c_str(), Path(relative).c_str()), 0) << relative;
}

// The caller must close the descriptor. EXPECT is used because ASSERT needs a function that
// returns void.
int TempDirTest::MakeSocket(const std::string& relative) const {
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Path(relative).c_str());
  EXPECT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << relative;
  return sock;
}

void TempDirTest::MakeSparseFile(const std::string& relative, long long size, unsigned seed,
                                 std::int64_t mtime) const {
  const int fd = open(Path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0) << relative;
  ASSERT_EQ(ftruncate(fd, size), 0) << relative;
  const std::string block = Picture(1 << 20, seed);
  // Below 1 MiB the block is cut to the file's size; below 2 MiB the two writes overlap and the
  // later one wins.
  const auto length = static_cast<long long>(block.size()) < size ? block.size()
                                                                  : static_cast<size_t>(size);
  ASSERT_EQ(pwrite(fd, block.data(), length, 0), static_cast<ssize_t>(length));
  ASSERT_EQ(pwrite(fd, block.data(), length, static_cast<off_t>(size - length)),
            static_cast<ssize_t>(length));
  ASSERT_EQ(close(fd), 0);
  const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path(relative).c_str(), times, 0), 0) << relative;
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::FILE* first = std::fopen(a.c_str(), "rb");
  std::FILE* second = std::fopen(b.c_str(), "rb");
  bool same = first != nullptr && second != nullptr;
  std::string one(1 << 20, '\0');
  std::string other(1 << 20, '\0');
  while (same) {
    const size_t got = std::fread(&one[0], 1, one.size(), first);
    same = std::fread(&other[0], 1, other.size(), second) == got &&
           std::memcmp(one.data(), other.data(), got) == 0;
    // A short read ends the loop; files of exactly 1 MiB take a second round that reads nothing.
    if (got < one.size()) break;
  }
  if (first != nullptr) std::fclose(first);
  if (second != nullptr) std::fclose(second);
  return same;
}

long long FreeBytes(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
}

std::string Picture(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The added 1 makes seed 0 start at state 1; a state of zero would yield only zeros.
  std::uint32_t state = seed * 2654435761u + 1u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xffu);
  }
  return bytes;
}

void EmptyFolder(const std::string& folder) {
  // The names are all collected before the first removal, so the folder is not changed while it is
  // being read.
  for (const std::string& name : FolderNames(folder)) std::remove((folder + "/" + name).c_str());
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

FileTimes TimesOf(const std::string& path) {
  struct stat info {};
  FileTimes times;
  if (stat(path.c_str(), &info) == 0) {
    times.accessSeconds = info.st_atim.tv_sec;
    times.accessNanoseconds = info.st_atim.tv_nsec;
    times.modificationSeconds = info.st_mtim.tv_sec;
    times.modificationNanoseconds = info.st_mtim.tv_nsec;
  }
  return times;
}

std::vector<std::string> FolderNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}
