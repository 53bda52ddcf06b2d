// Large files: a video of gigabytes is copied whole through the run's one
// small buffer, within a small memory cgroup too; one larger than the
// destination's free space gets the destination report, as for any full
// disk; and the memory message is left for a run that cannot have even its
// one buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "faults_fixture.h"

namespace {

// A file of `size` bytes, sparse, with noise in its first and its last MiB.
struct Large {
  const char* name;
  long long size;
};

inline void PrintTo(const Large& file, std::ostream* out) { *out << file.name; }

// name, size: past the 2 GiB that one write of the whole file used to stop
// at on Windows, and past the 32 bits of a size
const Large kLarge[] = {
    {"TwoGiBAndTenBytes", (2LL << 30) + 10},
    {"FiveGiB", 5LL << 30},
};

class LargeFiles : public Faults, public ::testing::WithParamInterface<Large> {};

TEST_P(LargeFiles, AreCopiedWholeAndSkippedByTheRerun) {
  const Large& file = GetParam();
  if (FreeBytes(root_) < file.size + (1LL << 30)) {
    GTEST_SKIP() << "the copy needs " << (file.size >> 30) << " GiB and more free in " << root_;
  }
  MakeSparseFile("a/PIC000.JPG", file.size, 1, kFirst);
  RunOptions options;
  if (!TargetIsWindows()) options.addressSpaceLimit = 512LL << 20;  // far below the file's size

  Child child = StartTolvex(root_, {Shown("a/"), Shown("temp")}, options);
  const RunResult result = FinishTolvex(&child, "", 10);

  EXPECT_EQ(result.output, OnScreen(Banner() + CopiedPicture("PIC000.JPG") + Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0);
  const std::string copy = Path("temp/" + PictureStamp(0));
  EXPECT_EQ(TimesOf(copy).modificationSeconds, kFirst);
  EXPECT_TRUE(SameBytes(Path("a/PIC000.JPG"), copy)) << copy << " is not whole";
  ++gFigures.picturesChecked;

  child = StartTolvex(root_, {Shown("a/"), Shown("temp")}, options);
  const RunResult again = FinishTolvex(&child, "", 10);
  EXPECT_EQ(again.output, OnScreen(Banner() + Skipped() + Counted(0) + Pause()));
  EXPECT_EQ(again.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Campaign, LargeFiles, ::testing::ValuesIn(kLarge), ParamName<Large>);

TEST_F(Faults, AFileLargerThanTheFreeSpaceGetsTheDestinationReport) {
  if (!MountSmallDisk("temp", "16m")) GTEST_SKIP() << "mounting a tmpfs needs root";
  MakeSparseFile("a/PIC000.JPG", 64LL << 20, 1, kFirst);

  const RunResult result = Run();

  EXPECT_EQ(result.output, CopiedUntilFull({"PIC000.JPG"}, 0, DiskFull()));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
  ++gFigures.faultsInjected;
}

// The memory message needs a run that cannot have its one buffer: under the
// smallest address space limit that lets the program start and list an
// empty folder, the buffer, its first request beyond that, finds no room.
TEST_F(Faults, TheMemoryMessageWhenTheOneBufferCannotBeHad) {
  POSIX_ONLY("RLIMIT_AS");
  if (Sanitized()) GTEST_SKIP() << "AddressSanitizer takes an address space of its own";
  MakeDir("empty");
  const auto listsNothing = [&](long long limit) {
    RunOptions options;
    options.addressSpaceLimit = limit;
    const RunResult result = RunTolvex(root_, {"empty/", "temp"}, options);
    return result.output == Banner() + "No files found\n" + Pause() && result.status == 0;
  };
  long long fits = 256LL << 20;
  long long fails = 0;
  ASSERT_TRUE(listsNothing(fits));
  while (fits - fails > 4096) {
    const long long middle = (fits + fails) / 2;
    (listsNothing(middle) ? fits : fails) = middle;
  }
  MakeFile("a/PIC000.JPG", Picture(40000, 0), kFirst);
  RunOptions tight;
  tight.addressSpaceLimit = fits;

  const RunResult result = Run(tight);

  EXPECT_EQ(result.output, Banner() + "not enough memory (RAM)...\n" + Pause());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
  ++gFigures.badInputsTried;
}

// A memory cgroup of `bytes` that the program is started in, on cgroup v1's
// memory hierarchy or on cgroup v2; removed at the end of the case.
class SmallMemory : public Faults {
 protected:
  void TearDown() override {
    if (!folder_.empty()) rmdir(folder_.c_str());
    Faults::TearDown();
  }

  // The cgroup.procs file of a new memory cgroup of `bytes`, or "" with
  // `why` set.
  std::string MakeCgroup(long long bytes, std::string* why) {
    const std::string name = "tolvex-test-" + std::to_string(getpid());
    std::string limit;
    if (Exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
      folder_ = "/sys/fs/cgroup/memory/" + name;
      limit = "memory.limit_in_bytes";
    } else if (Exists("/sys/fs/cgroup/cgroup.controllers")) {
      std::ofstream("/sys/fs/cgroup/cgroup.subtree_control") << "+memory";
      folder_ = "/sys/fs/cgroup/" + name;
      limit = "memory.max";
    } else {
      *why = "this system has no memory cgroups";
      return "";
    }
    if (mkdir(folder_.c_str(), 0755) != 0) {
      *why = "making a cgroup needs root (" + folder_ + ": " + std::strerror(errno) + ")";
      folder_.clear();
      return "";
    }
    std::ofstream(folder_ + "/" + limit) << bytes;
    if (!Exists(folder_ + "/" + limit)) {
      *why = "the cgroup has no memory controller";
      return "";
    }
    return folder_ + "/cgroup.procs";
  }

  std::string folder_;
};

// A video larger than the memory of a small board or a container is copied
// whole, skipped by the rerun, and numbered against another video of its
// size, all in 128 MiB.
TEST_F(SmallMemory, AVideoLargerThanMemoryIsCopiedSkippedAndNumbered) {
  if (TargetIsWindows()) GTEST_SKIP() << "a memory cgroup holds the native program";
  constexpr long long kSize = 3LL << 29;  // 1.5 GiB
  if (FreeBytes(root_) < kSize + (1LL << 30)) GTEST_SKIP() << "the copy needs 2.5 GiB free";
  std::string why;
  RunOptions small;
  small.cgroup = MakeCgroup(128LL << 20, &why);
  if (small.cgroup.empty()) GTEST_SKIP() << why;
  const std::string stamp = StampOf(kFirst);
  MakeSparseFile("a/MOV000.MP4", kSize, 1, kFirst);
  MakeSparseFile("temp/" + stamp + ".MP4", kSize, 2, kFirst);  // another video of the second

  Child child = StartTolvex(root_, {"a/", "temp", "MP4"}, small);
  const RunResult first = FinishTolvex(&child, "", 10);
  EXPECT_EQ(first.output, Banner() + Copied("MOV000.MP4", stamp + "-1.MP4") + Counted(1) + Pause());
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.signal, 0) << "the program was killed";
  EXPECT_TRUE(SameBytes(Path("a/MOV000.MP4"), Path("temp/" + stamp + "-1.MP4")));
  ++gFigures.picturesChecked;

  child = StartTolvex(root_, {"a/", "temp", "MP4"}, small);
  const RunResult again = FinishTolvex(&child, "", 10);
  EXPECT_EQ(again.output, Banner() + Skipped() + Counted(0) + Pause());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.signal, 0) << "the program was killed";
  EXPECT_EQ(FolderNames(Path("temp")).size(), 2u);
}

// A write that the file system refuses as too large (EFBIG, as FAT gives it
// at 4 GiB; strace injects it into the copy's first write) ends the run
// with the report of its own, naming the file, and leaves nothing; a write
// past the process's own limit (RLIMIT_FSIZE) keeps the destination report
// (Campaign/WriteLimits).
TEST_F(Faults, AWriteTheFileSystemRefusesAsTooLargeEndsTheRunWithItsOwnReport) {
  NEED_STRACE();
  Pictures({40000, 50000});
  const Names order = ListingOrder(Path("a"));
  // The run's writes come in the same order each run: the first after its
  // first "writing" line that is not to the console is the first copy's
  // (AddressSanitizer writes to a pipe of its own), found in a run that
  // only traces.
  Run(UnderStrace({}, "write", {}));
  int copys = 0;
  {
    std::ifstream log(Path("strace.log"));
    int writes = 0;
    bool writing = false;
    for (std::string line; std::getline(log, line) && copys == 0;) {
      const std::string::size_type call = line.find("write(");
      if (call == std::string::npos) continue;
      ++writes;
      if (line.compare(call, 17, "write(1, \"writing") == 0) {
        writing = true;
      } else if (writing && line.compare(call, 8, "write(1,") != 0 &&
                 line.compare(call, 8, "write(2,") != 0) {
        copys = writes;
      }
    }
  }
  ASSERT_GT(copys, 0) << "the run wrote no copy";
  EmptyFolder(Path("temp"));

  const RunResult result =
      Run(UnderStrace({}, "write", {"write:error=EFBIG:when=" + std::to_string(copys)}));

  EXPECT_EQ(Injected("write"), 1);
  EXPECT_EQ(result.output, Banner() + ReadingWriting("a/" + order[0], "temp/" +
                                                     PictureStamp(IndexOf(order[0]))) +
                               TooLargeReport("a/" + order[0], "File too large") + Pause());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
}

}  // namespace
