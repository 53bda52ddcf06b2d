// Out of file handles: a run that inherits many open files still copies
// every picture, its batches fitting the handles that are free; an open that
// finds none is tried once more with the copies waiting named and closed;
// and a run that finds none even then ends with a report and exit status 1,
// never with "unable to open file", which is a picture's own fault.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "faults_fixture.h"

namespace {

// The batches fit the handles free when the run starts, so that no open
// meets the limit. Only strace, which sees each open, can tell that: the
// second try after EMFILE would rescue a run whose batches did not fit.
TEST_F(Faults, ARunThatInheritsManyOpenFilesCopiesEveryPicture) {
  POSIX_ONLY("RLIMIT_NOFILE");
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed: only it sees that no open met the limit";
  const std::vector<std::size_t> sizes(150, 1000);
  const Names names = Pictures(sizes);
  RunOptions crowded = UnderStrace({}, "openat", {});
  crowded.openFileLimit = 100;
  crowded.inheritedFiles = 70;

  const RunResult result = Run(crowded);

  std::map<std::string, std::string> lines;
  for (const std::string& name : names) lines[name] = CopiedPicture(name);
  EXPECT_EQ(result.output, Banner() + InListingOrder(Path("a"), lines) + Counted(150) + Pause());
  EXPECT_EQ(result.status, 0);
  ExpectEveryPictureCopied(sizes);
  EXPECT_EQ(ReadAll(Path("strace.log")).find("EMFILE"), std::string::npos)
      << "an open met the limit";
}

// The program's own descriptors are stdout and stderr (stdin is closed, so
// the source's listing takes descriptor 0). With one more, the listing of
// the destination's names takes it, and closes it for the source's open;
// the copy then finds none.
struct Crowding {
  const char* name;
  long long limit;    // RLIMIT_NOFILE
  std::string lines;  // after the banner
};

inline void PrintTo(const Crowding& crowding, std::ostream* out) { *out << crowding.name; }

class NoHandles : public Faults, public ::testing::WithParamInterface<Crowding> {};

TEST_P(NoHandles, EndTheRunWithTheReportAndStatusOne) {
  POSIX_ONLY("RLIMIT_NOFILE");
  if (Sanitized()) GTEST_SKIP() << "AddressSanitizer's start needs file handles of its own";
  Pictures({40000});
  RunOptions crowded;
  crowded.openFileLimit = GetParam().limit;

  const RunResult result = Run(crowded);

  EXPECT_EQ(result.output, Banner() + GetParam().lines + Pause());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
}

// name, open file limit, the lines after the banner
const Crowding kCrowdings[] = {
    {"NoneForTheDestinationsListing", 3, HandlesReport("temp/", "Too many open files")},
    {"NoneForTheCopy", 4,
     Lines({"reading a/PIC000.JPG"}) +
         HandlesReport("temp/" + PictureStamp(0), "Too many open files")},
};

INSTANTIATE_TEST_SUITE_P(Campaign, NoHandles, ::testing::ValuesIn(kCrowdings), ParamName<Crowding>);

TEST_F(Faults, AnOpenThatFindsNoHandleIsTriedOnceMore) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000, 50000, 60000};
  const Names names = Pictures(sizes);

  // Once: the second try opens it.
  RunResult result = Run(UnderStrace({"a/PIC001.JPG"}, "openat", {"openat:error=EMFILE:when=1"}));
  ASSERT_EQ(Injected("openat"), 1);
  std::map<std::string, std::string> lines;
  for (const std::string& name : names) lines[name] = CopiedPicture(name);
  EXPECT_EQ(result.output, Banner() + InListingOrder(Path("a"), lines) + Counted(3) + Pause());
  EXPECT_EQ(result.status, 0);
  ExpectEveryPictureCopied(sizes);

  // Every time: the copies before it are named, and the run ends there.
  EmptyFolder(Path("temp"));
  result = Run(UnderStrace({"a/PIC001.JPG"}, "openat", {"openat:error=EMFILE"}));
  ASSERT_EQ(Injected("openat"), 2);
  std::string before;
  Names named;
  for (const std::string& name : ListingOrder(Path("a"))) {
    if (name == "PIC001.JPG") break;
    before += CopiedPicture(name);
    named.push_back(PictureStamp(IndexOf(name)));
  }
  EXPECT_EQ(result.output, Banner() + before + HandlesReport("a/PIC001.JPG", "Too many open files") +
                               Pause());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ExpectOnlyWholeCopies(sizes), static_cast<int>(named.size()));

  // None for the listing: the same report, for the folder.
  result = Run(UnderStrace({"a/"}, "openat", {"openat:error=EMFILE"}));
  ASSERT_EQ(Injected("openat"), 1);
  EXPECT_EQ(result.output, Banner() + HandlesReport("a/", "Too many open files") + Pause());
  EXPECT_EQ(result.status, 1);

  // None for the file under a copy's name, in a rerun: it is asked once
  // more, and found to be this picture; every time, the run ends there.
  EmptyFolder(Path("temp"));
  ASSERT_EQ(Run().status, 0);
  const std::string name = "temp/" + PictureStamp(IndexOf("PIC001.JPG"));
  std::string skips;
  std::string skipsBefore;
  for (const std::string& listed : ListingOrder(Path("a"))) {
    if (listed == "PIC001.JPG") skipsBefore = skips;
    skips += Skipped();
  }
  result = Run(UnderStrace({name}, "openat", {"openat:error=EMFILE:when=1"}));
  ASSERT_EQ(Injected("openat"), 1);
  EXPECT_EQ(result.output, Banner() + skips + Counted(0) + Pause());
  EXPECT_EQ(result.status, 0);
  result = Run(UnderStrace({name}, "openat", {"openat:error=EMFILE"}));
  ASSERT_EQ(Injected("openat"), 2);
  EXPECT_EQ(result.output,
            Banner() + skipsBefore + HandlesReport(name, "Too many open files") + Pause());
  EXPECT_EQ(result.status, 1);
  ExpectEveryPictureCopied(sizes);
}

// The retry of a copy's open names the copies waiting first; one whose name
// another program took meanwhile is compared with that file through the
// run's buffer, where the next picture's first piece was waiting to be
// written. strace holds the second copy's open back (the fourth open in
// temp, after the run's look for leftovers, its listing of the copies'
// names and the first copy's), then has
// it find no handle, while the test puts a file of the first picture's size under the
// first picture's name: the copy that follows is still its own picture.
TEST_F(Faults, ACopyNamedAgainWhileAnOpenWaitsForAHandleLeavesTheNextCopyWhole) {
  NEED_STRACE();
  if (!ProgramUsesLinuxCalls()) {
    GTEST_SKIP() << "the fault is injected into the open of a copy with no name in temp, which "
                    "the build without Linux's own calls never makes";
  }
  const std::vector<std::size_t> sizes = {100000, 100000};
  Pictures(sizes);
  const Names order = ListingOrder(Path("a"));
  const int first = IndexOf(order[0]);
  const std::string taken = "temp/" + PictureStamp(first);
  const std::string numbered = "temp/" + StampOf(kFirst + first * 7) + "-1.jpg";
  const std::string other = Picture(100000, 99);

  Child child = StartTolvex(
      root_, {"a/", "temp"},
      UnderStrace({"temp/"}, "openat", {"openat:delay_enter=500000:error=EMFILE:when=4"}));
  const std::string seen = ReadOutputUntil(&child, "reading a/" + order[1]);
  MakeFile(taken, other, kFirst + 3600);
  const RunResult result = FinishTolvex(&child, seen);

  ASSERT_EQ(Injected("openat"), 1);
  EXPECT_EQ(result.output, Banner() + CopiedPicture(order[0]) +
                               Lines({"reading a/" + order[1], "writing " + numbered}) +
                               Lines({"writing temp/" + PictureStamp(IndexOf(order[1]))}) +
                               Counted(2) + Pause());
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(ReadAll(Path(taken)) == other) << "the other program's file was changed";
  EXPECT_TRUE(ReadAll(Path(numbered)) == Picture(100000, static_cast<unsigned>(first)));
  EXPECT_TRUE(ReadAll(Path("temp/" + PictureStamp(IndexOf(order[1])))) ==
              Picture(100000, static_cast<unsigned>(IndexOf(order[1]))))
      << "the second copy does not hold its own picture";
}

}  // namespace
