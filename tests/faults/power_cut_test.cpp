// Power cuts: the destination is an ext4 file system on a loop device, and a
// copy of its backing image taken while it is mounted is exactly what the
// disk holds at that moment, so what a power cut then would leave. The copy
// is mounted (its journal replayed, as after the cut) and every time-stamp
// name on it is compared with its source. Needs root, mkfs.ext4 and loop
// devices; skips, saying why, without them. The Windows program writes to
// the disk through a drive letter of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "faults_fixture.h"

namespace {

constexpr int kPictures = 40;
constexpr std::size_t kSize = 150000;

class PowerCut : public TolvexTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    for (const char* tool : {"mkfs.ext4", "mount", "losetup"}) {
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    TolvexTest::SetUp();
    for (int i = 0; i < kPictures; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "a/PIC%03d.JPG", i);
      MakeFile(name, Picture(kSize, static_cast<unsigned>(i)), kFirst + i * 7);
    }
    // commit=1: the journal takes what it is given within a second, so a
    // name given before its picture's data would reach the disk at once.
    ASSERT_TRUE(Sh("truncate -s 64M " + Path("disk.img") + " && mkfs.ext4 -q -F " +
                   Path("disk.img")));
    disk_ = Path("disk.img");
    if (!Mount(disk_, "temp", "commit=1")) {
      GTEST_SKIP() << "this machine cannot mount a loop device";
    }
  }

  void TearDown() override {
    for (const std::string& drive : drives_) unlink(drive.c_str());
    for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) {
      Sh("umount " + *mount);
    }
    TolvexTest::TearDown();
  }

  // The mounted `folder` as the program is given it: on Windows, the drive
  // `letter` made for it in the Wine prefix.
  std::string Destination(const std::string& folder, char letter) {
    if (!TargetIsWindows()) return folder;
    const std::string drive = WinePrefix() + "/dosdevices/" + letter + ":";
    unlink(drive.c_str());
    EXPECT_EQ(symlink(Path(folder).c_str(), drive.c_str()), 0) << drive;
    drives_.push_back(drive);
    return std::string(1, letter) + ":\\";
  }

  bool Mount(const std::string& image, const std::string& folder, const std::string& options) {
    if (!Exists(Path(folder))) MakeDir(folder);
    if (!Sh("mount -t ext4 -o loop," + options + " " + image + " " + Path(folder))) return false;
    mounts_.push_back(Path(folder));
    return true;
  }

  // What the disk holds now, as a power cut would leave it, mounted on
  // `folder` after its journal is replayed.
  void CutPower(const std::string& folder) {
    const std::string image = Path(folder + ".img");
    ++gFigures.powerCuts;
    ASSERT_TRUE(Sh("cp --sparse=always " + disk_ + " " + image));
    ASSERT_TRUE(Mount(image, folder, "rw")) << "the disk's image does not mount";
  }

  // Every time-stamp name in `folder` holds its whole picture with its
  // source's time; gives how many there are.
  int ExpectOnlyWholePictures(const std::string& folder) {
    int whole = 0;
    temporaries_ = 0;
    for (const std::string& name : FolderNames(Path(folder))) {
      if (name == "lost+found") continue;
      // Where the program names copies from temporary names (without
      // Linux's files with no name), a kill leaves its batch under them.
      if (name.compare(0, 8, ".tolvex-") == 0 && !ProgramUsesLinuxCalls()) {
        ++temporaries_;
        continue;
      }
      const int index = StampedIndex(name, kPictures);
      if (index < 0) {
        ADD_FAILURE() << folder << "/" << name << " is no time-stamp name";
        continue;
      }
      const std::string path = Path(folder + "/" + name);
      if (ReadAll(path) != Picture(kSize, static_cast<unsigned>(index))) {
        ADD_FAILURE() << path << " holds " << ReadAll(path).size() << " bytes, not its picture";
        continue;
      }
      EXPECT_EQ(TimesOf(path).modificationSeconds, kFirst + index * 7) << path;
      ++whole;
      ++gFigures.picturesChecked;
    }
    return whole;
  }

  // Runs the program from a/ to `destination` (as the program is given it)
  // until its closing count, which must be `copies`, and takes the disk's
  // image at that moment.
  void RunUntilCounted(const std::string& destination, int copies, const std::string& folder) {
    Child child = StartTolvex(root_, {Shown("a/"), destination});
    const std::string seen = ReadOutputUntil(&child, kCountEnd);
    CutPower(folder);
    const RunResult result = FinishTolvex(&child, seen);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find(OnScreen(Counted(copies))), std::string::npos)
        << result.output;
  }

  int temporaries_ = 0;  // copies in the making the last check found
  std::string disk_;  // the image of the disk the program writes to
  std::vector<std::string> mounts_;
  std::vector<std::string> drives_;
};

TEST_F(PowerCut, RightAfterTheCountEveryPictureIsOnTheDisk) {
  RunUntilCounted(Destination("temp", 'p'), kPictures, "cut");
  EXPECT_EQ(ExpectOnlyWholePictures("cut"), kPictures);
}

TEST_F(PowerCut, KilledMidRunNoNameHoldsLessThanItsPictureAndTheRerunCopiesTheRest) {
  Child child = StartTolvex(root_, {Shown("a/"), Destination("temp", 'p')});
  const std::string seen = ReadOutputUntil(&child, "writing ", kPictures / 2);
  SignalTolvex(child, SIGKILL);
  FinishTolvex(&child, seen);
  // Long enough for the journal to write whatever it was given.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  CutPower("cut");
  const int whole = ExpectOnlyWholePictures("cut");
  EXPECT_LT(whole, kPictures);

  // The rerun, on the disk as the power cut left it.
  disk_ = Path("cut.img");
  RunUntilCounted(Destination("cut", 'q'), kPictures - whole, "rerun");
  EXPECT_EQ(ExpectOnlyWholePictures("rerun"), kPictures);
  EXPECT_EQ(temporaries_, 0) << "the rerun left the killed run's copies in the making";
}

}  // namespace
