// Faults on one file: a read error, a file that vanishes between the listing
// and the open, one that shrinks or grows while it is read, and times that
// cannot be set. Each is that file's alone; the others are copied.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "faults_fixture.h"

namespace {

TEST_F(Faults, AReadErrorOnOneFileSkipsItAndCopiesTheOthers) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000, 40000, 40000};
  Pictures(sizes);

  const RunResult result = Run(UnderStrace({"a/PIC001.JPG"}, "read", {"read:error=EIO"}));

  ASSERT_GT(Injected("read"), 0);
  std::map<std::string, std::string> lines = {
      {"PIC000.JPG", CopiedPicture("PIC000.JPG")},
      {"PIC001.JPG", Lines({"reading a/PIC001.JPG", UnableToRead("PIC001.JPG")})},
      {"PIC002.JPG", CopiedPicture("PIC002.JPG")},
  };
  EXPECT_EQ(result.output, Banner() + InListingOrder(Path("a"), lines) + Counted(2) + Pause());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(ExpectOnlyWholeCopies(sizes), 2);
  EXPECT_FALSE(Exists(Path("temp/" + PictureStamp(1))));
}

TEST_F(Faults, AFileThatVanishesBeforeItIsOpenedIsReportedAndSkipped) {
  NEED_STRACE();
  MakeFile("a/good.jpg", Picture(1000, 0), kFirst);
  MakeFile("a/gone.jpg", Picture(1000, 1), kFirst + 7);

  // gone.jpg vanishes between the listing and the open, as strace makes it.
  const RunResult result = Run(UnderStrace({"a/gone.jpg"}, "openat", {"openat:error=ENOENT"}));

  ASSERT_GT(Injected("openat"), 0);
  EXPECT_EQ(result.output,
            Banner() +
                InListingOrder(Path("a"), {{"good.jpg", Copied("good.jpg", PictureStamp(0))},
                                           {"gone.jpg", Lines({UnableToOpen("gone.jpg")})}}) +
                Counted(1) + Pause());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(FolderNames(Path("temp")), Names{PictureStamp(0)});
}

// A listed file whose times cannot be had (its stat fails, EIO injected on
// the listing's second stat: the first is the folder's own) cannot be
// opened as listed; its time was never the problem.
TEST_F(Faults, AListedFileWhoseStatFailsCannotBeOpened) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000, 40000, 40000};
  Pictures(sizes);

  const RunResult result =
      Run(UnderStrace({"a/"}, "newfstatat", {"newfstatat:error=EIO:when=2"}));

  ASSERT_EQ(Injected("newfstatat"), 1);
  const std::string log = ReadAll(Path("strace.log"));
  const std::string::size_type injected = log.rfind('"', log.find("(INJECTED)"));
  const std::string failed = log.substr(log.rfind('"', injected - 1) + 1,
                                        injected - log.rfind('"', injected - 1) - 1);
  std::map<std::string, std::string> lines;
  for (const std::string& name : ListingOrder(Path("a"))) {
    lines[name] = name == failed ? Lines({UnableToOpen(name)}) : CopiedPicture(name);
  }
  ASSERT_EQ(lines.count(failed), 1u) << log;
  EXPECT_EQ(result.output, Banner() + InListingOrder(Path("a"), lines) + Counted(2) + Pause());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(ExpectOnlyWholeCopies(sizes), 2);
  EXPECT_FALSE(Exists(Path("temp/" + PictureStamp(IndexOf(failed)))));
}

// A copy never holds less than its source had when it was opened: one that
// ends early while it is read (strace makes a read find its end) is unable
// to be read, and leaves no copy.
TEST_F(Faults, AFileThatShrinksWhileItIsReadIsNotCopied) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000, 300000};
  Pictures(sizes);

  const RunResult result = Run(UnderStrace({"a/PIC001.JPG"}, "read", {"read:retval=0:when=3"}));

  ASSERT_EQ(Injected("read"), 1);
  EXPECT_EQ(result.output,
            Banner() +
                InListingOrder(Path("a"), {{"PIC000.JPG", CopiedPicture("PIC000.JPG")},
                                           {"PIC001.JPG", Lines({"reading a/PIC001.JPG",
                                                                 UnableToRead("PIC001.JPG")})}}) +
                Counted(1) + Pause());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(FolderNames(Path("temp")), Names{PictureStamp(0)});
}

// ... and one that grows between the listing and the open (a camera still
// writing it) is copied as the open file holds it: the listing's size plays
// no part. strace holds the open back while the test adds to the file.
TEST_F(Faults, AFileThatGrowsBeforeItIsOpenedIsCopiedWhole) {
  NEED_STRACE();
  const std::string picture = Picture(300000, 0);
  const std::string more = Picture(50000, 1);
  MakeFile("a/PIC000.JPG", picture, kFirst);
  RunOptions slowOpen = UnderStrace({"a/PIC000.JPG"}, "openat", {"openat:delay_enter=500000"});

  Child child = StartTolvex(root_, {"a/", "temp"}, slowOpen);
  const std::string seen = ReadOutputUntil(&child, Banner());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // listed, not yet opened
  {
    std::ofstream grown(Path("a/PIC000.JPG"), std::ios::binary | std::ios::app);
    grown << more;
  }
  const RunResult result = FinishTolvex(&child, seen);

  EXPECT_EQ(result.output, Banner() + CopiedPicture("PIC000.JPG") + Counted(1) + Pause());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadAll(Path("temp/" + PictureStamp(0))).size(), picture.size() + more.size());
  EXPECT_TRUE(ReadAll(Path("temp/" + PictureStamp(0))) == picture + more);
}

TEST_F(Faults, AFailedTimeCarryOverIsSilentAndTheCopyStillCounts) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000};
  Pictures(sizes);

  const RunResult result = Run(UnderStrace({}, "utimensat", {"utimensat:error=EIO"}));

  ASSERT_GT(Injected("utimensat"), 0);
  EXPECT_EQ(result.output, Banner() + CopiedPicture("PIC000.JPG") + Counted(1) + Pause());
  EXPECT_EQ(result.status, 0);
  const std::string copy = Path("temp/" + PictureStamp(0));
  EXPECT_TRUE(ReadAll(copy) == Picture(40000, 0));
  EXPECT_NE(TimesOf(copy).modificationSeconds, kFirst);  // the times stayed unset
}

}  // namespace
