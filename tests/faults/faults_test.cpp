// The fault campaign: real faults (a full disk, a write limit, read errors,
// failed moves and time settings, kills) and bad input, each run through the
// built program, checking that no picture is lost, overwritten or left
// half-copied. A case that needs root or a missing tool says so and skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "campaign.h"
#include "e2e_support.h"

Figures gFigures;

namespace {

using Names = std::vector<std::string>;

class PrintFigures : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf(
        "Fault campaign: %d faults injected, %d kills survived, %d power cuts, "
        "%d bad inputs tried, %d pictures checked for a whole copy\n",
        gFigures.faultsInjected, gFigures.killsSurvived, gFigures.powerCuts,
        gFigures.badInputsTried, gFigures.picturesChecked);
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

class Faults : public TolvexTest {
 protected:
  void TearDown() override {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    TolvexTest::TearDown();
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

  // After the last run: every picture has its whole copy.
  void ExpectEveryPictureCopied(const std::vector<std::size_t>& sizes) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string copy = Path("temp/" + StampOf(static_cast<int>(i)));
      ++gFigures.picturesChecked;
      if (!Exists(copy) || ReadAll(copy) != Picture(sizes[i], static_cast<unsigned>(i))) {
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

// The options that make the program copy as `mechanism` does, with `paths`,
// `trace` and `injections` of strace besides. On Windows the program keeps
// its copies under a temporary name of its own; the strace variant is
// Linux's only.
RunOptions CopyingAs(const Mechanism& mechanism, const std::vector<std::string>& paths = {},
                     const std::string& trace = "",
                     const std::vector<std::string>& injections = {}) {
  RunOptions options;
  options.under = Under(mechanism, paths, trace, injections);
  return options;
}

class FaultsInEitherWay : public Faults, public ::testing::WithParamInterface<Mechanism> {
 protected:
  void SetUp() override {
    Faults::SetUp();
    if (!GetParam().trace.empty()) NEED_STRACE();
  }

  RunOptions Options(const std::vector<std::string>& paths = {}, const std::string& trace = "",
                     const std::vector<std::string>& injections = {}) const {
    return CopyingAs(GetParam(), paths, trace, injections);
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

// A write limit (RLIMIT_FSIZE, SIGXFSZ ignored) stops one copy half-way: the
// copies before it are whole, nothing else stands, and the next run copies
// the rest.
struct WriteLimit {
  const char* name;
  std::vector<std::size_t> sizes;
  long long limit;
  const char* failing;  // the picture whose copy the limit stops
};

inline void PrintTo(const WriteLimit& limit, std::ostream* out) { *out << limit.name; }

// name, picture sizes, the limit in bytes, the picture it stops
const WriteLimit kWriteLimits[] = {
    {"HalfWayThroughTheOnlyCopy", {100000}, 50000, "PIC000.JPG"},
    {"ASmallCopy", {3000}, 1000, "PIC000.JPG"},
    {"TheThirdOfFive", {10000, 20000, 500000, 30000, 40000}, 100000, "PIC002.JPG"},
};

class WriteLimits : public Faults,
                    public ::testing::WithParamInterface<std::tuple<Mechanism, WriteLimit>> {
 protected:
  void SetUp() override {
    Faults::SetUp();
    POSIX_ONLY("RLIMIT_FSIZE");
    if (!std::get<0>(GetParam()).trace.empty()) NEED_STRACE();
  }
};

TEST_P(WriteLimits, EndTheRunAfterWholeCopiesAndTheNextRunCopiesTheRest) {
  const Mechanism& mechanism = std::get<0>(GetParam());
  const WriteLimit& limit = std::get<1>(GetParam());
  Pictures(limit.sizes);
  RunOptions limited = CopyingAs(mechanism);
  limited.fileSizeLimit = limit.limit;
  ++gFigures.faultsInjected;

  const RunResult result = Run(limited);

  const Names order = ListingOrder(Path("a"));
  std::size_t failing = 0;
  while (order[failing] != limit.failing) ++failing;
  EXPECT_EQ(result.output, CopiedUntilFull(order, failing));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ExpectOnlyWholeCopies(limit.sizes), static_cast<int>(failing));
  EXPECT_EQ(Strays(limit.sizes.size()), Names{});

  EXPECT_EQ(Run(CopyingAs(mechanism)).status, 0);
  ExpectEveryPictureCopied(limit.sizes);
}

template <typename Row>
std::string MechanismAndRow(const ::testing::TestParamInfo<std::tuple<Mechanism, Row>>& param) {
  return std::string(std::get<1>(param.param).name) + "_" + std::get<0>(param.param).name;
}

INSTANTIATE_TEST_SUITE_P(Campaign, WriteLimits,
                         ::testing::Combine(::testing::ValuesIn(kMechanisms),
                                            ::testing::ValuesIn(kWriteLimits)),
                         MechanismAndRow<WriteLimit>);

// The run stopped by a signal at its first, second or third "writing " line,
// `runs` times over: each time only whole copies stand under time-stamp
// names; then a run to the end copies every picture whole.
struct Stop {
  const char* name;
  int signal;
  int runs;
  std::vector<std::size_t> sizes;
};

inline void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

// name, the signal, how many times, picture sizes
const Stop kStops[] = {
    {"KilledADozenTimes", SIGKILL, 12, std::vector<std::size_t>(24, 4 << 20)},
    {"KilledInALargeCopy", SIGKILL, 1, {64 << 20}},
    {"Interrupted", SIGINT, 3, std::vector<std::size_t>(24, 4 << 20)},
    {"HungUp", SIGHUP, 3, std::vector<std::size_t>(24, 4 << 20)},
};

class Stops : public Faults, public ::testing::WithParamInterface<std::tuple<Mechanism, Stop>> {
 protected:
  void SetUp() override {
    Faults::SetUp();
    if (!std::get<0>(GetParam()).trace.empty()) NEED_STRACE();
  }
};

TEST_P(Stops, MidCopyLeaveOnlyWholeCopiesAndEveryPictureEndsUpWhole) {
  const Mechanism& mechanism = std::get<0>(GetParam());
  const Stop& stop = std::get<1>(GetParam());
  Pictures(stop.sizes);
  for (int run = 0; run < stop.runs; ++run) {
    Child child = StartTolvex(root_, {Shown("a/"), Shown("temp")}, CopyingAs(mechanism));
    const std::string seen = ReadOutputUntil(&child, "writing ", run % 3 + 1);
    SignalTolvex(child, stop.signal);
    const RunResult stopped = FinishTolvex(&child, seen);
    ASSERT_NE(seen.find("writing "), std::string::npos) << seen;
    if (stopped.signal == stop.signal) ++gFigures.killsSurvived;
    ExpectOnlyWholeCopies(stop.sizes);
  }
  EXPECT_EQ(Run(CopyingAs(mechanism)).status, 0);
  ExpectEveryPictureCopied(stop.sizes);
}

INSTANTIATE_TEST_SUITE_P(Campaign, Stops,
                         ::testing::Combine(::testing::ValuesIn(kMechanisms),
                                            ::testing::ValuesIn(kStops)),
                         MechanismAndRow<Stop>);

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
struct FlushFault {
  const char* name;
  bool windows;  // a fault of the Windows program's flushes, not Linux's
  std::vector<std::string> injections;
  int failing;  // the copy, in listing order, that gets the report; -1 for none
};

inline void PrintTo(const FlushFault& fault, std::ostream* out) { *out << fault.name; }

// name, whose fault, faults injected, the copy that fails
const FlushFault kFlushFaults[] = {
    {"TheFileSystemsFlushButNoCopysOwn", false, {"syncfs:error=EIO"}, -1},
    {"EveryFlush", false, {"syncfs:error=EIO", "fsync:error=EIO"}, 0},
    {"TheSecondCopysWriteBack", false, {"sync_file_range:error=EIO:when=2"}, 1},
    {"EveryFlushOnWindows", true, {"fsync:error=EIO"}, 0},
    {"TheSecondCopysFlushOnWindows", true, {"fsync:error=EIO:when=2"}, 1},
};

class FlushFaults : public Faults, public ::testing::WithParamInterface<FlushFault> {};

TEST_P(FlushFaults, ACopyWhoseFlushFailsGetsNoNameAndEndsTheRun) {
  const FlushFault& fault = GetParam();
  if (fault.windows != TargetIsWindows()) {
    GTEST_SKIP() << "a fault of the " << (fault.windows ? "Windows" : "Linux") << " program";
  }
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::size_t> sizes = {40000, 50000, 60000};
  Pictures(sizes);
  const Names order = ListingOrder(Path("a"));
  Names named;  // every copy but the failing one, when one fails
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (fault.failing != 0 && static_cast<int>(i) != fault.failing) {
      named.push_back(StampOf(IndexOf(order[i])));
    }
  }
  gFigures.faultsInjected += static_cast<int>(fault.injections.size());

  const RunResult result = Run(UnderStrace({}, "syncfs,fsync,sync_file_range", fault.injections));

  std::string expected = Banner();
  for (const std::string& name : order) expected += Copied(name);
  expected += fault.failing < 0
                  ? Counted(3)
                  : DestinationReport(Shown(
                        "temp/" + StampOf(IndexOf(order[static_cast<std::size_t>(fault.failing)]))));
  EXPECT_EQ(result.output, OnScreen(expected + Pause()));
  EXPECT_EQ(result.status, fault.failing < 0 ? 0 : 1);
  Names found = FolderNames(Path("temp"));
  std::sort(found.begin(), found.end());
  std::sort(named.begin(), named.end());
  EXPECT_EQ(found, named);
  ExpectOnlyWholeCopies(sizes);

  EXPECT_EQ(Run().status, 0);
  ExpectEveryPictureCopied(sizes);
}

std::string FlushFaultName(const ::testing::TestParamInfo<FlushFault>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Campaign, FlushFaults, ::testing::ValuesIn(kFlushFaults),
                         FlushFaultName);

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

// A file too large for memory (sparse, under an address space limit) gets
// the memory message before anything is written; one of 4 GiB and more is
// never cut to the low 32 bits of its size.
struct TooLarge {
  const char* name;
  long long size;
  long long limit;  // RLIMIT_AS: a net under the machine's overcommit policy
};

inline void PrintTo(const TooLarge& file, std::ostream* out) { *out << file.name; }

// name, size, address space limit
const TooLarge kTooLarge[] = {
    {"FourGiBAndTenBytes", (4LL << 30) + 10, 1LL << 30},
    {"ATebibyte", (1LL << 40) + 1, 256LL << 30},
};

class TooLargeFiles : public Faults, public ::testing::WithParamInterface<TooLarge> {};

TEST_P(TooLargeFiles, GetTheMemoryMessageAndNothingIsWritten) {
  POSIX_ONLY("RLIMIT_AS");
  MakeFile("a/PIC000.JPG", "", kFirst);
  ASSERT_EQ(truncate(Path("a/PIC000.JPG").c_str(), GetParam().size), 0);  // sparse
  RunOptions options;
  options.addressSpaceLimit = GetParam().limit;
  ++gFigures.badInputsTried;

  const RunResult result = Run(options);

  EXPECT_EQ(result.output, Banner() + "not enough memory (RAM)...\n" + Pause());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
}

std::string TooLargeName(const ::testing::TestParamInfo<TooLarge>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Campaign, TooLargeFiles, ::testing::ValuesIn(kTooLarge), TooLargeName);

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

TEST_F(Faults, AFileThatVanishesBeforeItIsOpenedIsReportedAndSkipped) {
  NEED_STRACE();
  MakeFile("a/good.jpg", Picture(1000, 0), kFirst);
  MakeFile("a/gone.jpg", Picture(1000, 1), kFirst + 7);
  ++gFigures.faultsInjected;

  // gone.jpg vanishes between the listing and the open, as strace makes it.
  const RunResult result = Run(UnderStrace({"a/gone.jpg"}, "openat", {"openat:error=ENOENT"}));

  EXPECT_EQ(result.output,
            Banner() +
                InListingOrder(Path("a"),
                               {{"good.jpg", Lines({"reading a/good.jpg", "writing temp/" + StampOf(0)})},
                                {"gone.jpg", Lines({"unable to open file gone.jpg"})}}) +
                Counted(1) + Pause());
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
