// Faults on one file: a read error, a file that vanishes between the listing
// and the open, one that shrinks or grows or is given another time while it
// is read, and times that cannot be set. Each is that file's alone; the
// others are copied.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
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
  EXPECT_EQ(result.output, Banner() + InListingOrder(Path("a"), lines) + Counted(2) +
                               LeftBehindReport({{UnableToRead("a/PIC001.JPG"), ""}}) + Pause());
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
                Counted(1) +
                LeftBehindReport({{UnableToOpen("a/gone.jpg"), "No such file or directory"}}) +
                Pause());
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
  EXPECT_EQ(result.output, Banner() + InListingOrder(Path("a"), lines) + Counted(2) +
                               LeftBehindReport({{UnableToOpen("a/" + failed), ""}}) + Pause());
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
                Counted(1) + LeftBehindReport({{UnableToRead("a/PIC001.JPG"), ""}}) + Pause());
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

// A picture that changes while it is read (a camera still writing it, an
// editor saving over it) leaves no copy that holds a part of it: a 1 MiB
// picture, read slowly (strace holds each read of it back, 16 reads of
// 0.1 s), grows to 2 MiB (with its time moved, or given back) or is given
// another time once its "reading" line is shown. It is reported as unable
// to be read, its copy gets no name and the run ends with status 2; the
// next run copies it as it is now, whole, under its time now. Nor is one
// skipped that grows while a rerun compares it with its copy: the copy is
// no longer that picture. Another file of the same size and time renamed
// over it (an editor's save) leaves the file read as it was, to its end: it
// is left behind all the same, while copied or while a rerun compares it,
// and the next run copies the file now under the name (beside the first
// copy, in the rerun's case: another picture of that second). Natively,
// and the Windows layer under Wine.
struct Change {
  const char* name;
  void (*apply)(const std::string& path);
  bool copiedAlready = false;  // a rerun: its copy is in temp, and it is compared
  bool sameSecond = false;     // the file now under the name has the picture's time
};

// Puts another picture of the same size and time in the place of `path`,
// by a rename over it.
void RenameAnotherOver(const std::string& path) {
  const std::string other = path + ".new";
  {
    std::ofstream out(other, std::ios::binary);
    out << Picture(1 << 20, 5);
  }
  const timespec times[2] = {{kFirst, 0}, {kFirst, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
}

inline void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

const Change kChanges[] = {
    {"GrowsToTwice",
     [](const std::string& path) {
       std::ofstream grown(path, std::ios::binary | std::ios::app);
       grown << Picture(1 << 20, 9);
     }},
    {"IsGivenAnotherTime",
     [](const std::string& path) {
       const timespec times[2] = {{kFirst + 3600, 0}, {kFirst + 3600, 0}};
       ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
     }},
    // Its time as it was: FAT keeps times to two seconds, so a picture that
    // grows within them shows none moved.
    {"GrowsKeepingItsTime",
     [](const std::string& path) {
       std::ofstream(path, std::ios::binary | std::ios::app) << Picture(1 << 20, 9);
       const timespec times[2] = {{kFirst, 0}, {kFirst, 0}};
       ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
     }},
    {"GrowsWhileARerunComparesIt",
     [](const std::string& path) {
       std::ofstream grown(path, std::ios::binary | std::ios::app);
       grown << Picture(1 << 20, 9);
     },
     true},
    {"IsRenamedOver", RenameAnotherOver, false, true},
    {"IsRenamedOverWhileARerunComparesIt", RenameAnotherOver, true, true},
};

class ChangedWhileRead : public Faults, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangedWhileRead, IsLeftBehindWithoutACopyAndCopiedWholeByTheNextRun) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  const Change& change = GetParam();
  const std::string before = Picture(1 << 20, 0);
  MakeFile("a/PIC000.JPG", before, kFirst);
  const Names copied = change.copiedAlready ? Names{PictureStamp(0)} : Names{};
  if (change.copiedAlready) MakeFile("temp/" + PictureStamp(0), before, kFirst);
  const std::string source = Path("a/PIC000.JPG");
  RunOptions slowReads;
  slowReads.under = Strace({source}, "read,pread64", {"read,pread64:delay_exit=100000"},
                           Path("strace.log"));
  slowReads.under.insert(slowReads.under.begin() + 1, "--seccomp-bpf");  // Wine's other calls

  // A rerun shows no line before its verdict: its comparison is under way
  // soon after the banner.
  Child child = StartTolvex(root_, {Shown("a/"), Shown("temp")}, slowReads);
  const std::string seen =
      ReadOutputUntil(&child, change.copiedAlready ? OnScreen(Banner()) : "reading ");
  if (change.copiedAlready) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  change.apply(source);
  const RunResult changed = FinishTolvex(&child, seen);

  const int reads = CalledIn(Path("strace.log"), "read") + CalledIn(Path("strace.log"), "pread64");
  EXPECT_GE(reads, 16) << "the picture was not read under strace";
  const std::string reading =
      change.copiedAlready ? "" : Lines({"reading " + Shown("a/PIC000.JPG")});
  EXPECT_EQ(changed.output, OnScreen(Banner() + reading + Lines({UnableToRead("PIC000.JPG")}) +
                                     Counted(0) +
                                     LeftBehindReport({{UnableToRead(Shown("a/PIC000.JPG")), ""}}) +
                                     Pause()));
  EXPECT_EQ(changed.status, 2);
  EXPECT_EQ(FolderNames(Path("temp")), copied) << "a copy, or a temporary, stayed";

  const std::int64_t now = TimesOf(source).modificationSeconds;
  const std::string copy =
      StampOf(now) + (change.copiedAlready && change.sameSecond ? "-1" : "") + ".jpg";
  const RunResult rerun = Run();
  EXPECT_EQ(rerun.output, OnScreen(Banner() + Copied("PIC000.JPG", copy) + Counted(1) + Pause()));
  EXPECT_EQ(rerun.status, 0);
  const Names found = FolderNames(Path("temp"));
  std::set<std::string> expected(copied.begin(), copied.end());
  expected.insert(copy);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
  EXPECT_TRUE(SameBytes(Path("temp/" + copy), source));
}

INSTANTIATE_TEST_SUITE_P(OneFile, ChangedWhileRead, ::testing::ValuesIn(kChanges),
                         ParamName<Change>);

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
