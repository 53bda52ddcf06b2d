// Temporary folders and files for the tests on POSIX systems.
#ifndef TOLVEX_TESTS_SUPPORT_POSIX_FIXTURE_H
#define TOLVEX_TESTS_SUPPORT_POSIX_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Seconds since the epoch of a UTC calendar date, for fixtures.
std::int64_t UtcTime(int year, int month, int day, int hour, int minute, int second);

struct FileTimes {
  std::int64_t accessSeconds = 0;
  long accessNanoseconds = 0;
  std::int64_t modificationSeconds = 0;
  long modificationNanoseconds = 0;
};

// A fresh folder for each test, removed with everything in it afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // `relative` inside the test's folder.
  std::string Path(const std::string& relative) const;

  void MakeDir(const std::string& relative) const;
  // Writes `content` and sets both times to `mtime` (and `nanoseconds`).
  void MakeFile(const std::string& relative, const std::string& content, std::int64_t mtime,
                long nanoseconds = 0) const;
  // The same, and the folders on the way to it that are not there yet.
  void PutFile(const std::string& relative, const std::string& content, std::int64_t mtime) const;
  void MakeFifo(const std::string& relative) const;
  void MakeLink(const std::string& relative, const std::string& target) const;
  // A listening Unix socket bound to the name; gives its descriptor.
  int MakeSocket(const std::string& relative) const;
  // A sparse file of `size` bytes, seeded noise in its first and its last
  // MiB and nothing between, with both times at `mtime`.
  void MakeSparseFile(const std::string& relative, long long size, unsigned seed,
                      std::int64_t mtime) const;

  std::string root_;  // ends in '/'
};

// `size` bytes of seeded, picture-like noise.
std::string Picture(std::size_t size, unsigned seed);

bool Exists(const std::string& path);  // anything at all, links not followed
// Removes every file in `folder`, leaving it empty.
void EmptyFolder(const std::string& folder);
std::string ReadAll(const std::string& path);
// Whether two files hold the same bytes, read a MiB at a time.
bool SameBytes(const std::string& a, const std::string& b);
// The bytes free for files on the file system that holds `path`.
long long FreeBytes(const std::string& path);
FileTimes TimesOf(const std::string& path);
// The names in a folder, "." and ".." left out, in the order readdir gives.
std::vector<std::string> FolderNames(const std::string& path);

#endif  // TOLVEX_TESTS_SUPPORT_POSIX_FIXTURE_H
