// Names that other runs take while a run looks at them: a copy named by a
// claim of its name (an empty file made under it, the copy renamed over it),
// as on exFAT and FAT, and a name whose file changes between its look-up
// and its open. The claims run on any disk through the test build's seam
// (TOLVEX_SEAM_CLAIMS=1 makes every file system one that can neither rename
// without replacing nor link); the Disks cases of the fault campaign run
// them on exFAT and FAT themselves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Names = std::vector<std::string>;

const std::int64_t kMtime = UtcTime(1998, 7, 14, 9, 5, 32);
const std::string kName = "19980714090532.jpg";

class NamingRaces : public TolvexTest {
 protected:
  void SetUp() override {
    TolvexTest::SetUp();
    seamed_ = SeamedProgram();
  }

  // The seamed program, naming every copy by a claim, under `under`.
  RunOptions ByClaims(const std::vector<std::string>& under = {}) const {
    RunOptions options;
    options.program = seamed_;
    options.environment = {"TOLVEX_SEAM_CLAIMS=1"};
    options.under = under;
    return options;
  }

  // How many lines of strace's log hold each of `marks`.
  int TracedLines(const std::vector<std::string>& marks) const {
    std::ifstream in(Path("strace.log"));
    int found = 0;
    for (std::string line; std::getline(in, line);) {
      bool all = true;
      for (const std::string& mark : marks) all = all && line.find(mark) != std::string::npos;
      found += all ? 1 : 0;
    }
    return found;
  }

  // The names in temp, sorted.
  Names SortedNames() const {
    Names names = FolderNames(Path("temp"));
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string seamed_;
};

#define NEED_CLAIMS()                                                                  \
  do {                                                                                 \
    if (TargetIsWindows()) GTEST_SKIP() << "Windows names every copy without a claim";  \
    if (!Exists(seamed_)) GTEST_SKIP() << seamed_ << ", the test build with the seam, is missing"; \
    if (!Have("strace")) GTEST_SKIP() << "strace is not installed";                     \
  } while (false)

// Every copy named by its claim (strace sees the exclusive create of each
// name and the rename over it), a burst of one second numbered as ever, and
// nothing else left: no claim, no note. The rerun skips every picture.
TEST_F(NamingRaces, EveryCopyNamedByItsClaimLeavesNothingElse) {
  NEED_CLAIMS();
  MakeFile("a/PIC001.JPG", Picture(1000, 1), kMtime);
  MakeFile("a/PIC002.JPG", Picture(2000, 2), kMtime);
  const std::vector<std::string> under =
      Strace({}, "openat,rename,renameat2,link,linkat", {}, Path("strace.log"));

  const RunResult result = Run(ByClaims(under));

  std::map<std::string, std::string> lines;
  const Names order = ListingOrder(Path("a"));
  lines[order[0]] = Copied(order[0], kName);
  lines[order[1]] = Copied(order[1], "19980714090532-1.jpg");
  EXPECT_EQ(result.output, Banner() + InListingOrder(Path("a"), lines) + Counted(2) + Pause());
  EXPECT_EQ(result.status, 0);
  for (const char* name : {"19980714090532.jpg", "19980714090532-1.jpg"}) {
    EXPECT_EQ(TracedLines({"openat(", std::string("temp/") + name + "\"", "O_EXCL"}), 1) << name;
    EXPECT_EQ(TracedLines({"rename(", std::string("temp/") + name + "\")"}), 1) << name;
  }
  EXPECT_EQ(CalledIn(Path("strace.log"), "linkat") + CalledIn(Path("strace.log"), "link"), 0);
  EXPECT_EQ(SortedNames(), (Names{"19980714090532-1.jpg", "19980714090532.jpg"}));

  const RunResult again = Run(ByClaims());
  EXPECT_EQ(again.output, Banner() + Skipped() + Skipped() + Counted(0) + Pause());
  EXPECT_EQ(SortedNames(), (Names{"19980714090532-1.jpg", "19980714090532.jpg"}));
}

// A claim the run takes back (strace fails its copy's rename with EIO, and
// kills the run at its next removal, the copy's) leaves the run's note
// naming no claim. The next run finds the note of a run that is gone, and
// must not take an empty file made under that name since (another machine's
// run's claim, or one a power cut left) for the claim the note named: it
// stays, and the picture takes the next number.
TEST_F(NamingRaces, AClaimTakenBackLeavesANoteThatNamesNone) {
  NEED_CLAIMS();
  MakeFile("a/PIC001.JPG", Picture(1000, 1), kMtime);

  const RunResult killed = Run(ByClaims(Strace(
      {}, "rename,unlink", {"rename:error=EIO:when=1", "unlink:signal=SIGKILL:when=2"},
      Path("strace.log"))));

  ASSERT_EQ(InjectedIn(Path("strace.log"), "rename"), 1);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.output;
  Names notes;
  for (const std::string& name : FolderNames(Path("temp"))) {
    if (name.size() > 6 && name.compare(name.size() - 6, 6, "-claim") == 0) notes.push_back(name);
  }
  ASSERT_EQ(notes.size(), 1u) << "the killed run left no note";
  EXPECT_FALSE(Exists(Path("temp/" + kName))) << "the claim was not taken back";
  MakeFile("temp/" + kName, "", kMtime);  // another's claim, made since

  const RunResult rerun = Run();

  EXPECT_EQ(rerun.output, Banner() + Copied("PIC001.JPG", "19980714090532-1.jpg") + Counted(1) +
                              Pause());
  EXPECT_EQ(rerun.status, 0);
  EXPECT_TRUE(Exists(Path("temp/" + kName)));
  EXPECT_EQ(ReadAll(Path("temp/" + kName)), "");
  EXPECT_EQ(ReadAll(Path("temp/19980714090532-1.jpg")), Picture(1000, 1));
  EXPECT_FALSE(Exists(Path("temp/" + notes[0]))) << "the dead run's note stayed";
}

// Two copies of one card: the first run's rename held back 2.5 s by strace
// between its claim and its rename, as a run stopped with Ctrl+Z holds it.
// The second run waits while that live run's claim stands, then finds this
// very picture there and skips it; only one copy stands. (Taken for another
// file after a second, the claim sent the second copy to the next number.)
TEST_F(NamingRaces, AClaimALiveRunHoldsLongIsWaitedForNeverTakenForAnother) {
  NEED_CLAIMS();
  MakeDir("b");
  MakeFile("a/PIC001.JPG", Picture(1000, 1), kMtime);
  MakeFile("b/IMG001.JPG", Picture(1000, 1), kMtime);
  Child first = StartTolvex(
      root_, {"a/", "temp"},
      ByClaims(Strace({}, "rename", {"rename:delay_enter=2500000"}, Path("strace.log"))));
  const std::string seen = ReadOutputUntil(&first, "writing ");
  // Into its rename's delay: its claim stands.
  for (int tries = 0; tries < 400 && !Exists(Path("temp/" + kName)); ++tries) usleep(50000);
  ASSERT_EQ(ReadAll(Path("temp/" + kName)), "") << "the first run's claim never stood";

  const RunResult second = RunTolvex(root_, {"b/", "temp"}, ByClaims());
  const RunResult one = FinishTolvex(&first, seen);

  EXPECT_EQ(TracedLines({"(DELAYED)"}), 1);
  EXPECT_EQ(one.output, Banner() + Copied("PIC001.JPG", kName) + Counted(1) + Pause());
  EXPECT_EQ(second.output, Banner() + Skipped() + Counted(0) + Pause());
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(FolderNames(Path("temp")), Names{kName});
}

// The file under the name changes between its look-up and its open: the
// open of what the look-up found a regular file gives no regular file, as
// an open does on fusefat that lands on a claim another run renames over
// at that moment (the seam's OpenForReading fails so once, at the open of
// the copy's name). The name is looked at again, and this very picture
// found there is skipped, not copied again under the next number.
TEST_F(NamingRaces, ANameThatChangesBetweenItsLookUpAndItsOpenIsLookedAtAgain) {
  if (!Exists(seamed_)) GTEST_SKIP() << seamed_ << ", the test build with the seam, is missing";
  MakeFile("a/PIC001.JPG", Picture(1000, 1), kMtime);
  MakeFile("temp/" + kName, Picture(1000, 1), kMtime);
  // The run's opens for reading: the source, then the file under its name.
  RunOptions options;
  options.program = seamed_;
  options.environment = {"TOLVEX_FAULT=OpenForReading 2 notafile", "TOLVEX_FAULT_MET=fault-met"};

  const RunResult result = Run(options);

  EXPECT_TRUE(Exists(Path("fault-met"))) << "the open of the name never met the fault";
  EXPECT_EQ(result.output, OnScreen(Banner() + Skipped() + Counted(0) + Pause()));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(FolderNames(Path("temp")), Names{kName});
}

}  // namespace
