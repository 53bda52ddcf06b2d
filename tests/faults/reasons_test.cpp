// The reports say why: each gives the system's own words for what failed
// on a line of its own, so that a read-only disk and a full one, or a disk
// that could not give a copy back, are told apart.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "faults_fixture.h"

namespace {

TEST_F(Faults, AReadOnlyDestinationSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "a read-only bind mount needs root";
  Pictures({40000});
  MakeDir("ro");
  if (!Sh("mount --bind " + Path("temp") + " " + Path("ro"))) {
    GTEST_SKIP() << "this machine cannot bind-mount a folder";
  }
  mounted_ = Path("ro");
  ASSERT_TRUE(Sh("mount -o remount,bind,ro " + Path("ro")));

  const RunResult result = RunTolvex(root_, {Shown("a/"), Shown("ro")});

  EXPECT_EQ(result.output,
            OnScreen(Banner() + Lines({"reading " + Shown("a/PIC000.JPG")}) +
                     DestinationReport("ro/" + PictureStamp(0),
                                       Reason("Read-only file system", "Access denied.")) +
                     Pause()));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
}

// A read-back that fails is the disk's failure to keep the copy (a file
// system whose own checksum of it failed gives EIO): the damaged-copy
// report, with the system's words, not a full disk's advice. strace
// refuses the read-back its ring of reads (io_uring_setup), so that it
// reads one read after the other, and fails the helper thread's tenth read
// of a large copy's read-back, a MiB a read (strace counts each thread's
// calls apart: the run's own thread reads with pread64 only a few times, as
// its libraries load and it reads the boot's id). The ring's own failed
// read: DamagingDisk's AnUnreadableMediumGivesNoNameAndTellsWhy.
TEST_F(Faults, ACopyItsDiskCannotGiveBackGetsTheDamagedCopyReport) {
  NEED_STRACE();
  const Names names = Pictures({16 << 20});

  const RunResult result = Run(UnderStrace({}, "pread64,io_uring_setup",
                                           {"pread64:error=EIO:when=10",
                                            "io_uring_setup:error=ENOSYS"}));

  ASSERT_EQ(Injected("pread64"), 1);
  EXPECT_EQ(result.output, Banner() + CopiedPicture(names[0]) +
                               DamagedReport("a/" + names[0], "Input/output error") + Pause());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
  ++gFigures.faultsInjected;
}

}  // namespace
