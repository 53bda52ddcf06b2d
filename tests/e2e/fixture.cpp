/*
 * Lays out a/ and temp/ for a case, runs the program on them, and checks a copy's times before its
 * bytes.
 */
#include "fixture.h"

#include <ctime>

#include "target.h"

void TolvexTest::SetUp() {
  TempDirTest::SetUp();
  // A fixture that overrides SetUp has to call this one before it puts files in a/.
  MakeDir("a");
  MakeDir("temp");
}

RunResult TolvexTest::Run(const RunOptions& options) const {
  return RunTolvex(root_, {Shown("a/"), Shown("temp")}, options);
}

std::string StampOf(std::int64_t time) {
  const auto moment = static_cast<std::time_t>(time);
  std::tm fields{};
  // gmtime_r takes no notice of TZ, so the stamp is in UTC wherever the tests run: 0 gives
  // 19700101000000.
  gmtime_r(&moment, &fields);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &fields);
  return stamp;
}

void ExpectCopy(const std::string& path, const std::string& content, std::int64_t mtime,
                Since since) {
  // The times first: reading the copy may move its access time.
  const FileTimes times = TimesOf(path);
  EXPECT_EQ(times.modificationSeconds, mtime) << path;
  EXPECT_EQ(times.modificationNanoseconds, 0) << path;
  if (since == Since::kMade || !TargetIsWindows()) {
    EXPECT_EQ(times.accessSeconds, mtime) << path;
    EXPECT_EQ(times.accessNanoseconds, 0) << path;
  }
  EXPECT_TRUE(ReadAll(path) == content) << path << " does not hold its source's bytes";
}
