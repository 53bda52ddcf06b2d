// A destination that can neither rename without replacing nor make hard
// links: exFAT through FUSE, as many USB disks are. Each copy is made
// durable first (fsync, which FUSE passes on to its program, where syncfs
// may do nothing), then its name is claimed with an empty file made only
// where nothing bears it, and the copy renamed over its claim; a rerun
// flushes each copy it finds there the same way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "faults_fixture.h"

namespace {

class ExFat : public Faults {
 protected:
  void SetUp() override {
    Faults::SetUp();
    POSIX_ONLY("FUSE");
    if (geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system needs root";
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "fusermount", "losetup"}) {
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (exfatprogs, exfat-fuse)";
    }
    if (!Exists("/dev/fuse")) GTEST_SKIP() << "this machine has no /dev/fuse";
    // exfat-fuse mounts a block device: the image on a loop device.
    const std::string image = Path("usb.img");
    ASSERT_TRUE(Sh("truncate -s 64M " + image + " && mkfs.exfat " + image));
    if (!Sh("losetup -f --show " + image + " > " + Path("loop.txt"))) {
      GTEST_SKIP() << "this machine has no loop device to spare";
    }
    loop_ = ReadAll(Path("loop.txt"));
    loop_.erase(loop_.find_last_not_of("\n") + 1);
    if (!Sh("mount.exfat-fuse " + loop_ + " " + Path("temp"))) {
      GTEST_SKIP() << "this machine cannot mount an exFAT disk through FUSE";
    }
    fuse_ = true;
  }

  void TearDown() override {
    if (fuse_) Sh("fusermount -u " + Path("temp") + " || umount -l " + Path("temp"));
    if (!loop_.empty()) Sh("losetup -d " + loop_);
    Faults::TearDown();
  }

  std::string loop_;
  bool fuse_ = false;
};

TEST_F(ExFat, TakesEveryCopyDurableFirstThenRenamed) {
  const std::vector<std::size_t> sizes = {40000, 150000, 2000, 600000, 70000};
  const Names names = Pictures(sizes);
  std::map<std::string, std::string> lines;
  for (const std::string& name : names) lines[name] = CopiedPicture(name);
  RunOptions traced;
  if (Have("strace")) {
    traced = UnderStrace({}, "renameat2,link,rename,fsync", {});
  }

  const RunResult result = Run(traced);

  EXPECT_EQ(result.output, Banner() + InListingOrder(Path("a"), lines) + Counted(5) + Pause());
  EXPECT_EQ(result.status, 0);
  ExpectEveryPictureCopied(sizes);
  EXPECT_EQ(Strays(sizes.size()), Names{});  // no temporary name is left
  if (Have("strace")) {
    // Each copy flushed on its own, then renamed over its claim.
    EXPECT_GE(CalledIn(Path("strace.log"), "fsync"), 5);
    EXPECT_EQ(CalledIn(Path("strace.log"), "rename"), 5);
    // The mount refuses to rename without replacing and to link: each is
    // asked once, not again for every copy.
    EXPECT_LE(CalledIn(Path("strace.log"), "renameat2"), 1);
    EXPECT_EQ(CalledIn(Path("strace.log"), "link"), 1);
  }

  // The rerun relies on the five copies there: each is flushed on its own,
  // and then the folder, before the count.
  const RunResult again = Run(traced);
  EXPECT_EQ(again.output, Banner() + Skipped() + Skipped() + Skipped() + Skipped() + Skipped() +
                              Counted(0) + Pause());
  EXPECT_EQ(again.status, 0);
  if (Have("strace")) {
    EXPECT_GE(CalledIn(Path("strace.log"), "fsync"), 6) << "a copy the rerun relied on unflushed";
  }
}

}  // namespace
