// Faults in making a copy, for both ways a copy is made: a full disk, a
// failed final move, a file system that cannot rename without replacing,
// and a write limit that stops a copy half-way.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "faults_fixture.h"

namespace {

// On Windows the program keeps its copies under a temporary name of its own;
// the strace variant is Linux's only.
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
                         ParamName<Mechanism>);

TEST_P(FaultsInEitherWay, AFullDiskEndsTheRunAfterWholeCopiesAndLeavesNothingElse) {
  if (!MountSmallDisk("temp", "1m")) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::vector<std::size_t> sizes(10, 150000);  // six fit in 1 MiB
  Pictures(sizes);

  const RunResult result = Run(Options());

  const int copies = ExpectOnlyWholeCopies(sizes);
  ASSERT_GT(copies, 0);
  ASSERT_LT(copies, 10);  // the disk was full
  ++gFigures.faultsInjected;
  EXPECT_EQ(result.output,
            CopiedUntilFull(ListingOrder(Path("a")), static_cast<std::size_t>(copies), DiskFull()));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Strays(sizes.size()), Names{});
}

TEST_P(FaultsInEitherWay, AFailedFinalMoveLeavesNeitherCopyNorTemporaryFile) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000};
  Pictures(sizes);
  const std::string stamp = "temp/" + PictureStamp(0);

  const RunResult result =
      Run(Options({stamp}, "renameat2,link,linkat",
                  {"renameat2:error=EIO", "link:error=EIO", "linkat:error=EIO"}));

  EXPECT_GT(Injected("renameat2") + Injected("link") + Injected("linkat"), 0);
  EXPECT_EQ(result.output, CopiedUntilFull({"PIC000.JPG"}, 0, "Input/output error"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
}

TEST_P(FaultsInEitherWay, WhereRenamingCannotRefuseToReplaceALinkClaimsTheName) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000, 50000};
  Pictures(sizes);

  // renameat2 unknown to the file system: the hard link does the move.
  RunResult result = Run(Options({"temp/" + PictureStamp(0), "temp/" + PictureStamp(1)},
                                 "renameat2", {"renameat2:error=EINVAL"}));
  if (GetParam().trace.empty() || !ProgramUsesLinuxCalls()) {
    // An unnamed copy is linked, never renamed; without Linux's own calls
    // there is no renameat2 to refuse.
    EXPECT_EQ(Injected("renameat2"), 0);
  } else {
    // Refused once, the call is not made again on that mount.
    EXPECT_EQ(Injected("renameat2"), 1);
    EXPECT_EQ(CalledIn(Path("strace.log"), "renameat2"), 1);
  }
  EXPECT_EQ(result.status, 0);
  ExpectEveryPictureCopied(sizes);
  EXPECT_EQ(Strays(sizes.size()), Names{});

  // ... and where the link fails too, the run ends with nothing left behind.
  ASSERT_EQ(std::remove(Path("temp/" + PictureStamp(1)).c_str()), 0);
  result = Run(Options({"temp/" + PictureStamp(1)}, "renameat2,link,linkat",
                       {"renameat2:error=EINVAL", "link:error=EIO", "linkat:error=EIO"}));
  EXPECT_GT(Injected("link") + Injected("linkat"), 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{PictureStamp(0)});
}

// Where the file system can link but not rename without replacing, the link
// claims the name and the temporary name goes; should its removal fail, it
// is tried again before the run ends, so that none is left beside the copy.
TEST_F(Faults, ATemporaryNameWhoseRemovalFailedGoesBeforeTheRunEnds) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000, 50000};
  Pictures(sizes);
  // The program's first open of a file with no name is the same call each
  // run: found in a run that only traces, refused in the next. The build
  // without Linux's own calls makes none, and links every copy.
  std::vector<std::string> injections = {"unlink:error=EIO:when=1"};
  if (ProgramUsesLinuxCalls()) {
    Run(UnderStrace({}, "openat", {}));
    int unnamed = 0;
    {
      std::ifstream log(Path("strace.log"));
      int opens = 0;
      for (std::string line; std::getline(log, line) && unnamed == 0;) {
        if (line.find("openat(") == std::string::npos) continue;
        ++opens;
        if (line.find("O_TMPFILE") != std::string::npos) unnamed = opens;
      }
    }
    ASSERT_GT(unnamed, 0) << "the program made no file without a name";
    EmptyFolder(Path("temp"));
    injections.push_back("openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed));
    injections.push_back("renameat2:error=EINVAL");
  }

  const RunResult result = Run(UnderStrace({}, "openat,renameat2,unlink,link", injections));

  if (ProgramUsesLinuxCalls()) {
    ASSERT_EQ(Injected("openat"), 1);
    ASSERT_EQ(Injected("renameat2"), 1);
  }
  ASSERT_EQ(CalledIn(Path("strace.log"), "link"), 2);
  ASSERT_EQ(Injected("unlink"), 1);
  EXPECT_EQ(result.status, 0);
  ExpectEveryPictureCopied(sizes);
  EXPECT_EQ(Strays(sizes.size()), Names{});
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

  const RunResult result = Run(limited);

  const Names order = ListingOrder(Path("a"));
  std::size_t failing = 0;
  while (order[failing] != limit.failing) ++failing;
  // A limit of the process's own: the system's words are those of a file
  // too large for it.
  EXPECT_EQ(result.output, CopiedUntilFull(order, failing, "File too large"));
  ASSERT_EQ(result.status, 1);  // the limit stopped a copy
  ++gFigures.faultsInjected;
  EXPECT_EQ(ExpectOnlyWholeCopies(limit.sizes), static_cast<int>(failing));
  EXPECT_EQ(Strays(limit.sizes.size()), Names{});

  EXPECT_EQ(Run(CopyingAs(mechanism)).status, 0);
  ExpectEveryPictureCopied(limit.sizes);
}

INSTANTIATE_TEST_SUITE_P(Campaign, WriteLimits,
                         ::testing::Combine(::testing::ValuesIn(kMechanisms),
                                            ::testing::ValuesIn(kWriteLimits)),
                         MechanismAndRow<WriteLimit>);

}  // namespace
