// The fault campaign: real faults (a full disk, a write limit, read errors,
// failed moves and time settings, kills) and bad input, each run through the
// built program, checking that no picture is lost, overwritten or left
// half-copied. A case that needs root or a missing tool says so and skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Names = std::vector<std::string>;

// What the campaign did, printed at its end.
struct Figures {
  int faultsInjected = 0;
  int killsSurvived = 0;
  int badInputsTried = 0;
  int picturesChecked = 0;
  int picturesLost = 0;
};
Figures gFigures;

class PrintFigures : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf(
        "Fault campaign: %d faults injected, %d kills survived, %d bad inputs tried, "
        "%d pictures checked, %d pictures lost\n",
        gFigures.faultsInjected, gFigures.killsSurvived, gFigures.badInputsTried,
        gFigures.picturesChecked, gFigures.picturesLost);
  }
};
[[maybe_unused]] ::testing::Environment* const kFigures =
    ::testing::AddGlobalTestEnvironment(new PrintFigures);

const std::int64_t kFirst = UtcTime(2001, 3, 5, 7, 8, 9);

// The copy's name of the picture made `index` by Pictures(): the runs are in
// UTC, and the pictures seven seconds apart.
std::string StampOf(int index) {
  const std::time_t moment = static_cast<std::time_t>(kFirst + index * 7);
  std::tm fields{};
  gmtime_r(&moment, &fields);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S.jpg", &fields);
  return stamp;
}

// The program run under strace with these paths, trace and injections.
RunOptions UnderStrace(const std::vector<std::string>& paths, const std::string& trace,
                       const std::vector<std::string>& injections) {
  RunOptions options;
  options.under = Strace(paths, trace, injections);
  return options;
}

// Skips a case that takes strace, which cannot follow the Windows program's
// system calls through Wine, or that is missing. (Macros: a skip must
// return from the test itself.)
#define NEED_STRACE()                                                        \
  do {                                                                       \
    if (TargetIsWindows()) GTEST_SKIP() << "strace cannot see through Wine"; \
    if (!Have("strace")) GTEST_SKIP() << "strace is not installed";          \
  } while (false)

// Skips a case whose fixture only POSIX has.
#define POSIX_ONLY(fixture) \
  if (TargetIsWindows()) GTEST_SKIP() << fixture << " is a POSIX fixture"

class Faults : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    MakeDir("a");
    MakeDir("temp");
  }

  void TearDown() override {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    TempDirTest::TearDown();
  }

  // Makes a/PIC000.JPG ... with `size` bytes each (a list gives each its
  // own), modified seven seconds apart; gives the names.
  Names Pictures(const std::vector<std::size_t>& sizes) {
    Names names;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "PIC%03zu.JPG", i);
      MakeFile(std::string("a/") + name, Picture(sizes[i], static_cast<unsigned>(i)),
               kFirst + static_cast<std::int64_t>(i) * 7);
      names.push_back(name);
    }
    return names;
  }

  // The index of a picture made by Pictures().
  static int IndexOf(const std::string& name) { return std::stoi(name.substr(3, 3)); }

  RunResult Run(const RunOptions& options = {}) {
    return RunTolvex(root_, {Shown("a/"), Shown("temp")}, options);
  }

  static std::string Copied(const std::string& name) {
    return Lines(
        {"reading " + Shown("a/" + name), "writing " + Shown("temp/" + StampOf(IndexOf(name)))});
  }

  // Every copy under a time-stamp name in temp is whole, with its source's
  // time; gives how many there are.
  int ExpectOnlyWholeCopies(const std::vector<std::size_t>& sizes) {
    int copies = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string copy = Path("temp/" + StampOf(static_cast<int>(i)));
      if (!Exists(copy)) continue;
      ++copies;
      const bool whole = ReadAll(copy) == Picture(sizes[i], static_cast<unsigned>(i));
      EXPECT_TRUE(whole) << copy << " is not whole";
      EXPECT_EQ(TimesOf(copy).modificationSeconds, kFirst + static_cast<std::int64_t>(i) * 7);
    }
    return copies;
  }

  // After the last run: every picture has its whole copy; counts the lost.
  void ExpectEveryPictureCopied(const std::vector<std::size_t>& sizes) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string copy = Path("temp/" + StampOf(static_cast<int>(i)));
      ++gFigures.picturesChecked;
      if (!Exists(copy) || ReadAll(copy) != Picture(sizes[i], static_cast<unsigned>(i))) {
        ++gFigures.picturesLost;
        ADD_FAILURE() << "picture " << i << " has no whole copy";
      }
    }
  }

  // The names in temp that no time stamp explains.
  Names Strays(std::size_t pictures) const {
    Names strays;
    for (const std::string& name : FolderNames(Path("temp"))) {
      bool stamp = false;
      for (std::size_t i = 0; i < pictures; ++i)
        stamp = stamp || name == StampOf(static_cast<int>(i));
      if (!stamp) strays.push_back(name);
    }
    return strays;
  }

  // Mounts a tmpfs of `size` on `relative`; false where mounting is not
  // allowed.
  bool MountSmallDisk(const std::string& relative, const std::string& size) {
    if (mount("tmpfs", Path(relative).c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      return false;
    }
    mounted_ = Path(relative);
    return true;
  }

  std::string mounted_;
};

// The expected transcript of a run that copies `order` in listing order
// until the one at `failing`, which meets the destination report.
std::string CopiedUntilFull(const Names& order, std::size_t failing) {
  const auto stamp = [&](std::size_t i) {
    return Shown("temp/" + StampOf(std::stoi(order[i].substr(3, 3))));
  };
  std::string text = Banner();
  for (std::size_t i = 0; i < failing; ++i) {
    text += Lines({"reading " + Shown("a/" + order[i]), "writing " + stamp(i)});
  }
  return OnScreen(text +
                  Lines({"reading " + Shown("a/" + order[failing]), "writing " + stamp(failing)}) +
                  DestinationReport(stamp(failing)) + Pause());
}

// --- Faults, for both ways of making a copy ---------------------------------

class FaultsInEitherWay : public Faults, public ::testing::WithParamInterface<Mechanism> {
 protected:
  // On Windows the program keeps its copies under a temporary name of its
  // own; the strace variant is Linux's only.
  void SetUp() override {
    Faults::SetUp();
    if (!GetParam().trace.empty()) NEED_STRACE();
  }

  RunOptions Options(const std::vector<std::string>& paths = {}, const std::string& trace = "",
                     const std::vector<std::string>& injections = {}) const {
    RunOptions options;
    options.under = Under(GetParam(), paths, trace, injections);
    return options;
  }

  // Stops the run with `signal` at its first, second or third "writing "
  // line, `runs` times over, each time checking that only whole copies
  // stand; then runs it to the end.
  void StopAndResume(int signal, int runs) {
    const std::vector<std::size_t> sizes(24, 4 << 20);
    Pictures(sizes);
    for (int run = 0; run < runs; ++run) {
      Child child = StartTolvex(root_, {Shown("a/"), Shown("temp")}, Options());
      const std::string seen = ReadOutputUntil(&child, "writing ", run % 3 + 1);
      SignalTolvex(child, signal);
      const RunResult stopped = FinishTolvex(&child, seen);
      if (stopped.signal == signal) ++gFigures.killsSurvived;
      ExpectOnlyWholeCopies(sizes);
    }
    EXPECT_EQ(Run(Options()).status, 0);
    ExpectEveryPictureCopied(sizes);
  }
};

INSTANTIATE_TEST_SUITE_P(Campaign, FaultsInEitherWay, ::testing::ValuesIn(kMechanisms),
                         MechanismName);

TEST_P(FaultsInEitherWay, AFullDiskEndsTheRunAfterWholeCopiesAndLeavesNothingElse) {
  if (!MountSmallDisk("temp", "1m")) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::vector<std::size_t> sizes(10, 150000);  // six fit in 1 MiB
  Pictures(sizes);
  ++gFigures.faultsInjected;

  const RunResult result = Run(Options());

  const int copies = ExpectOnlyWholeCopies(sizes);
  ASSERT_GT(copies, 0);
  ASSERT_LT(copies, 10);
  EXPECT_EQ(result.output,
            CopiedUntilFull(ListingOrder(Path("a")), static_cast<std::size_t>(copies)));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Strays(sizes.size()), Names{});
}

TEST_P(FaultsInEitherWay, AWriteLimitMidFileEndsTheRunAndTheNextRunCopiesTheRest) {
  POSIX_ONLY("RLIMIT_FSIZE");
  const std::vector<std::size_t> sizes = {10000, 20000, 500000, 30000, 40000};
  Pictures(sizes);
  RunOptions limited = Options();
  limited.fileSizeLimit = 100000;  // the third picture stops half-way
  ++gFigures.faultsInjected;

  const RunResult result = Run(limited);

  const Names order = ListingOrder(Path("a"));
  std::size_t failing = 0;
  while (order[failing] != "PIC002.JPG") ++failing;
  EXPECT_EQ(result.output, CopiedUntilFull(order, failing));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ExpectOnlyWholeCopies(sizes), static_cast<int>(failing));
  EXPECT_EQ(Strays(sizes.size()), Names{});

  EXPECT_EQ(Run(Options()).status, 0);
  ExpectEveryPictureCopied(sizes);
}

TEST_P(FaultsInEitherWay, AFailedFinalMoveLeavesNeitherCopyNorTemporaryFile) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000};
  Pictures(sizes);
  const std::string stamp = "temp/" + StampOf(0);
  ++gFigures.faultsInjected;

  const RunResult result =
      Run(Options({stamp}, "renameat2,link,linkat",
                  {"renameat2:error=EIO", "link:error=EIO", "linkat:error=EIO"}));

  EXPECT_EQ(result.output, CopiedUntilFull({"PIC000.JPG"}, 0));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
}

TEST_P(FaultsInEitherWay, WhereRenamingCannotRefuseToReplaceALinkClaimsTheName) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000, 50000};
  Pictures(sizes);
  gFigures.faultsInjected += 2;

  // renameat2 unknown to the file system: the hard link does the move.
  RunResult result = Run(Options({"temp/" + StampOf(0), "temp/" + StampOf(1)}, "renameat2",
                                 {"renameat2:error=EINVAL"}));
  EXPECT_EQ(result.status, 0);
  ExpectEveryPictureCopied(sizes);
  EXPECT_EQ(Strays(sizes.size()), Names{});

  // ... and where the link fails too, the run ends with nothing left behind.
  ASSERT_EQ(std::remove(Path("temp/" + StampOf(1)).c_str()), 0);
  result = Run(Options({"temp/" + StampOf(1)}, "renameat2,link,linkat",
                       {"renameat2:error=EINVAL", "link:error=EIO", "linkat:error=EIO"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{StampOf(0)});
}

TEST_P(FaultsInEitherWay, KilledADozenTimesMidCopyEveryPictureEndsUpWhole) {
  StopAndResume(SIGKILL, 12);
}

TEST_P(FaultsInEitherWay, InterruptedMidCopyEveryPictureEndsUpWhole) { StopAndResume(SIGINT, 3); }

TEST_P(FaultsInEitherWay, HungUpMidCopyEveryPictureEndsUpWhole) { StopAndResume(SIGHUP, 3); }

// --- Faults on one path ------------------------------------------------------

TEST_F(Faults, AReadErrorOnOneFileSkipsItAndCopiesTheOthers) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000, 40000, 40000};
  Pictures(sizes);
  ++gFigures.faultsInjected;

  const RunResult result = Run(UnderStrace({"a/PIC001.JPG"}, "read", {"read:error=EIO"}));

  std::map<std::string, std::string> lines = {
      {"PIC000.JPG", Copied("PIC000.JPG")},
      {"PIC001.JPG", Lines({"reading a/PIC001.JPG", "unable to read file PIC001.JPG"})},
      {"PIC002.JPG", Copied("PIC002.JPG")},
  };
  EXPECT_EQ(result.output, Banner() + InListingOrder(Path("a"), lines) + Counted(2) + Pause());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ExpectOnlyWholeCopies(sizes), 2);
  EXPECT_FALSE(Exists(Path("temp/" + StampOf(1))));
}

// A copy whose flush to the disk fails could not be written in full: it
// gets no name, and the run ends with the destination report once the
// copies that did reach the disk have their names. Linux flushes the whole
// file system once and checks each copy; where that flush fails, each copy
// is flushed on its own. Windows flushes each copy (FlushFileBuffers, an
// fsync under Wine).
TEST_F(Faults, ACopyWhoseFlushFailsGetsNoNameAndEndsTheRun) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::size_t> sizes = {40000, 50000, 60000};
  struct Case {
    const char* name;
    std::vector<std::string> injections;
    int failing;  // the copy, in listing order, that gets the report; -1 for none
    Names named;  // the copies that get their names
  };
  const Names all = {StampOf(0), StampOf(1), StampOf(2)};
  // name, faults injected, failing copy, copies named
  const Case onWindows[] = {
      {"every flush fails", {"fsync:error=EIO"}, 0, {}},
      {"the second copy's flush fails", {"fsync:error=EIO:when=2"}, 1, {}},
  };
  const Case onLinux[] = {
      {"the file system's flush fails, each copy's does not", {"syncfs:error=EIO"}, -1, all},
      {"every flush fails", {"syncfs:error=EIO", "fsync:error=EIO"}, 0, {}},
      {"the second copy's write-back failed", {"sync_file_range:error=EIO:when=2"}, 1, {}},
  };
  const std::vector<Case> cases =
      TargetIsWindows() ? std::vector<Case>(std::begin(onWindows), std::end(onWindows))
                        : std::vector<Case>(std::begin(onLinux), std::end(onLinux));
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    Pictures(sizes);
    const Names order = ListingOrder(Path("a"));
    Names named = c.named;
    if (c.failing > 0) {  // the copies before and after it still get their names
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (static_cast<int>(i) != c.failing) named.push_back(StampOf(IndexOf(order[i])));
      }
    }
    gFigures.faultsInjected += static_cast<int>(c.injections.size());

    const RunResult result = Run(UnderStrace({}, "syncfs,fsync,sync_file_range", c.injections));

    std::string expected = Banner();
    for (const std::string& name : order) expected += Copied(name);
    expected += c.failing < 0 ? Counted(3)
                              : DestinationReport(Shown(
                                    "temp/" + StampOf(IndexOf(order[static_cast<std::size_t>(
                                                  c.failing)]))));
    EXPECT_EQ(result.output, OnScreen(expected + Pause())) << c.name;
    EXPECT_EQ(result.status, c.failing < 0 ? 0 : 1) << c.name;
    Names found = FolderNames(Path("temp"));
    std::sort(found.begin(), found.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(found, named) << c.name;
    ExpectOnlyWholeCopies(sizes);

    EXPECT_EQ(Run().status, 0) << c.name;
    ExpectEveryPictureCopied(sizes);
  }
}

TEST_F(Faults, AFailedTimeCarryOverIsSilentAndTheCopyStillCounts) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000};
  Pictures(sizes);
  ++gFigures.faultsInjected;

  const RunResult result = Run(UnderStrace({}, "utimensat", {"utimensat:error=EIO"}));

  EXPECT_EQ(result.output, Banner() + Copied("PIC000.JPG") + Counted(1) + Pause());
  EXPECT_EQ(result.status, 0);
  const std::string copy = Path("temp/" + StampOf(0));
  EXPECT_TRUE(ReadAll(copy) == Picture(40000, 0));
  EXPECT_NE(TimesOf(copy).modificationSeconds, kFirst);  // the times stayed unset
}

// --- Bad input ---------------------------------------------------------------

TEST_F(Faults, ATebibyteFileGetsTheMemoryMessageAndNothingIsWritten) {
  POSIX_ONLY("RLIMIT_AS");
  MakeFile("a/PIC000.JPG", "", kFirst);
  ASSERT_EQ(truncate(Path("a/PIC000.JPG").c_str(), (1LL << 40) + 1), 0);  // sparse
  RunOptions options;
  // A net under the machine's overcommit policy: however it is set, a
  // tebibyte is then more than the process may map.
  options.addressSpaceLimit = 256LL << 30;
  ++gFigures.badInputsTried;

  const RunResult result = Run(options);

  EXPECT_EQ(result.output, Banner() + "not enough memory (RAM)...\n" + Pause());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
}

TEST_F(Faults, NamesWithSpacesQuotesNewlinesAndOtherLettersAreCopied) {
  // Windows takes no quotes, newlines, '*' or '?' in a name, and its ANSI
  // functions no letters beyond the code page.
  const Names names = TargetIsWindows()
                          ? Names{"my picture.jpg", "it's here.jpg", "-n.jpg", "a;b,c=d.jpg"}
                          : Names{"my picture.jpg", "it's \"here\".jpg", "two\nlines.jpg",
                                  "Grüße.jpg",      "写真.jpg",          "-n.jpg",
                                  "*?.jpg"};
  std::map<std::string, std::string> lines;
  for (std::size_t i = 0; i < names.size(); ++i) {
    MakeFile("a/" + names[i], Picture(1000, static_cast<unsigned>(i)),
             kFirst + static_cast<std::int64_t>(i) * 7);
    lines[names[i]] = Lines({"reading " + Shown("a/") + names[i],
                             "writing " + Shown("temp/" + StampOf(static_cast<int>(i)))});
  }
  gFigures.badInputsTried += static_cast<int>(names.size());

  const RunResult result = Run();

  EXPECT_EQ(result.output, OnScreen(Banner() + InListingOrder(Path("a"), lines) +
                                    Counted(static_cast<int>(names.size())) + Pause()));
  EXPECT_EQ(result.status, 0);
  std::vector<std::size_t> sizes(names.size(), 1000);
  ExpectEveryPictureCopied(sizes);
}

TEST_F(Faults, WhatIsNoFileIsReportedAndSkipped) {
  NEED_STRACE();  // and FIFOs, sockets and links, POSIX fixtures
  MakeFile("a/good.jpg", Picture(1000, 0), kFirst);
  MakeFile("a/gone.jpg", Picture(1000, 1), kFirst + 7);
  MakeFifo("a/fifo.jpg");
  MakeLink("a/dangling.jpg", "nowhere");
  MakeLink("a/loop.jpg", "loop.jpg");
  MakeDir("a/folder.jpg");
  const std::string socketPath = Path("a/socket.jpg");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::map<std::string, std::string> lines = {
      {"good.jpg", Lines({"reading a/good.jpg", "writing temp/" + StampOf(0)})}};
  for (const char* name :
       {"gone.jpg", "fifo.jpg", "dangling.jpg", "loop.jpg", "folder.jpg", "socket.jpg"}) {
    lines[name] = Lines({std::string("unable to open file ") + name});
  }
  gFigures.badInputsTried += 6;

  // gone.jpg vanishes between the listing and the open, as strace makes it.
  const RunResult result = Run(UnderStrace({"a/gone.jpg"}, "openat", {"openat:error=ENOENT"}));
  close(sock);

  EXPECT_EQ(result.output, Banner() + InListingOrder(Path("a"), lines) + Counted(1) + Pause());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(FolderNames(Path("temp")), Names{StampOf(0)});
}

TEST_F(Faults, SourceAndDestinationTheSameFolderLosesNothing) {
  const std::vector<std::size_t> sizes = {1000, 2000, 3000};
  const Names names = Pictures(sizes);
  ++gFigures.badInputsTried;

  // The listing may or may not meet the copies made meanwhile; each such
  // copy is already its own time-stamp name, so it is skipped.
  const RunResult result = RunTolvex(root_, {Shown("a/"), Shown("a/")});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find(OnScreen("\n3 files copied and renamed successfully.\n")),
            std::string::npos)
      << result.output;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_TRUE(ReadAll(Path("a/" + names[i])) == Picture(sizes[i], static_cast<unsigned>(i)));
    EXPECT_TRUE(ReadAll(Path("a/" + StampOf(static_cast<int>(i)))) ==
                Picture(sizes[i], static_cast<unsigned>(i)));
  }
  EXPECT_EQ(FolderNames(Path("a")).size(), 6u);

  const RunResult again = RunTolvex(root_, {Shown("a/"), Shown("a/")});
  EXPECT_NE(again.output.find(OnScreen("\n0 files copied and renamed successfully.\n")),
            std::string::npos);
  EXPECT_EQ(FolderNames(Path("a")).size(), 6u);
}

TEST_F(Faults, AnExtensionNeverLeadsOutOfTheDestinationFolder) {
  MakeDir("a/sub");
  MakeFile("a/p.jpg", Picture(100, 0), kFirst);
  MakeFile("a/p...", Picture(100, 1), kFirst + 7);
  MakeFile("a/sub/q.jpg", Picture(100, 2), kFirst + 14);
  struct Case {
    const char* extension;
    std::string expected;
  };
  const std::string nothing = OnScreen(Banner() + "No files found\n" + Pause());
  const std::string dots = StampOf(1).substr(0, 14) + "...";
  // extension -> the whole transcript
  const std::vector<Case> cases =
      TargetIsWindows()
          // (Windows drops a name's trailing dots, so ".." is no test there.)
          ? std::vector<Case>{{"jpg\\..\\..\\x", nothing},
                              {"jpg/../x", nothing},
                              {"..\\sub\\q.jpg", nothing},
                              {"jpg:stream", nothing},
                              {"c:x", nothing}}
          : std::vector<Case>{{"jpg/../../x", nothing},
                              {"/", nothing},
                              {"../sub/q.jpg", nothing},
                              {"jpg/..", nothing},
                              {"..", Banner() + Lines({"reading a/p...", "writing temp/" + dots}) +
                                         Counted(1) + Pause()}};
  for (const Case& c : cases) {
    const Names outside = FolderNames(root_);
    const RunResult result = RunTolvex(root_, {Shown("a/"), Shown("temp"), c.extension});
    EXPECT_EQ(result.output, c.expected) << c.extension;
    EXPECT_EQ(result.status, 0) << c.extension;
    EXPECT_EQ(FolderNames(root_), outside) << c.extension;
    EXPECT_EQ(FolderNames(Path("a")).size(), 3u) << c.extension;
    ++gFigures.badInputsTried;
  }
  EXPECT_EQ(FolderNames(Path("temp")), TargetIsWindows() ? Names{} : Names{dots});
}

}  // namespace
