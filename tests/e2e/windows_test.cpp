// What only the Windows build does, run under Wine: the typical run with
// drive letters, and names made with the offset from UTC in force when the
// program runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Names = std::vector<std::string>;

class Windows : public TempDirTest {
 protected:
  void SetUp() override {
    if (!TargetIsWindows()) GTEST_SKIP() << "Windows only";
    TempDirTest::SetUp();
    MakeDir("a");
    MakeDir("temp");
  }
};

// Drive a: is a fixture folder, mapped in the prefix's dosdevices; c:\temp
// is a fresh folder in its drive_c.
class WindowsDrives : public Windows {
 protected:
  void SetUp() override {
    Windows::SetUp();
    if (IsSkipped()) return;
    driveA_ = WinePrefix() + "/dosdevices/a:";
    cTemp_ = WinePrefix() + "/drive_c/temp";
    if (Exists(driveA_) || Exists(cTemp_)) {
      driveA_.clear();
      cTemp_.clear();
      GTEST_SKIP() << "a: or c:\\temp is already in use in " << WinePrefix();
    }
    ASSERT_EQ(symlink(Path("a").c_str(), driveA_.c_str()), 0) << driveA_;
    ASSERT_EQ(mkdir(cTemp_.c_str(), 0777), 0) << cTemp_;
  }

  void TearDown() override {
    if (!driveA_.empty()) unlink(driveA_.c_str());
    if (!cTemp_.empty()) {
      for (const std::string& name : FolderNames(cTemp_))
        std::remove((cTemp_ + "/" + name).c_str());
      rmdir(cTemp_.c_str());
    }
    Windows::TearDown();
  }

  std::string driveA_;
  std::string cTemp_;
};

TEST_F(WindowsDrives, TheTypicalRunFromDriveAToCTemp) {
  const std::string picture = Picture(40000, 1);
  const std::int64_t mtime = UtcTime(1998, 7, 14, 9, 5, 32);  // the run is in UTC
  MakeFile("a/PIC001.JPG", picture, mtime);

  const RunResult result = RunTolvex(root_, {"a:\\", "c:\\temp"});

  EXPECT_EQ(result.output,
            "\r\n"
            "Tolvex  v 0.1  |  Copyright (c) 2026 the Tolvex developers\r\n"
            "\r\n"
            "                         Made for everyone with a box of Mavica disks.\r\n"
            "                         Free software under the MIT License; no warranty.\r\n"
            "\r\n"
            "reading a:\\PIC001.JPG\r\n"
            "writing c:\\temp\\19980714090532.jpg\r\n"
            "\r\n"
            "1 files copied and renamed successfully.\r\n"
            "\r\n"
            "Press enter to continue...\r\n");
  EXPECT_EQ(result.status, 0);
  ExpectCopy(cTemp_ + "/19980714090532.jpg", picture, mtime);
  EXPECT_EQ(FolderNames(cTemp_), Names{"19980714090532.jpg"});
}

// Seconds east of UTC in force in `zone` at `moment`.
long OffsetAt(const char* zone, std::time_t moment) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TZ", zone, 1);
  tzset();
  std::tm local{};
  localtime_r(&moment, &local);
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  return local.tm_gmtoff;
}

std::string StampOf(std::time_t shifted) {
  std::tm fields{};
  gmtime_r(&shifted, &fields);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &fields);
  return stamp;
}

TEST_F(Windows, NamesUseTheOffsetInForceWhenTheProgramRuns) {
  const char* zone = "Europe/Berlin";
  const std::time_t now = std::time(nullptr);
  const long offsetNow = OffsetAt(zone, now);
  // A file from the other season than today's, so that the two offsets differ.
  std::time_t mtime = UtcTime(2020, 1, 15, 12, 0, 0);
  if (OffsetAt(zone, mtime) == offsetNow) mtime = UtcTime(2020, 7, 15, 12, 0, 0);
  ASSERT_NE(OffsetAt(zone, mtime), offsetNow) << "no daylight saving in " << zone;
  const std::string stamp = StampOf(mtime + offsetNow);
  MakeFile("a/PIC001.JPG", Picture(1000, 1), mtime);
  RunOptions berlin;
  berlin.zone = zone;

  const RunResult result = RunTolvex(root_, {Shown("a/"), Shown("temp")}, berlin);

  EXPECT_EQ(result.output, OnScreen(Banner() +
                                    Lines({"reading " + Shown("a/PIC001.JPG"),
                                           "writing " + Shown("temp/" + stamp + ".jpg")}) +
                                    Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0);
  ExpectCopy(Path("temp/" + stamp + ".jpg"), Picture(1000, 1), mtime);  // the exact instant
}

}  // namespace
