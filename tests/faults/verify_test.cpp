// Disks that damage data with no error at all (a bad cable, a USB bridge,
// a driver): a picture counts as copied only once its copy, read back from
// the disk itself and not from the system's memory of it, is what was
// written. Two model disks, both tolvex_flip_disk (FUSE), which flips the
// byte after a marker that the damaged pictures hold:
//   - a folder passed through with the page cache above it, which damages
//     one picture of four (natively and the Windows program under Wine);
//   - ext4 on a loop device whose image it serves, which damages every
//     picture on its way to the medium and leaves the file system's own
//     writes alone (natively).
// Each: no name stands over a damaged copy, the whole transcript and status
// 1, the flip is on the medium, and a rerun onto a sound disk copies the
// pictures. Needs root and FUSE; skips, saying why, without them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "faults_fixture.h"

namespace {

const std::string kMarker = "TOLVEX-DAMAGE-THE-NEXT-BYTE:";

// The picture of `size` bytes and `seed`, with the marker and the byte it
// damages ('A', which the disk turns into '@') half way through.
std::string Marked(std::size_t size, unsigned seed) {
  std::string content = Picture(size, seed);
  content.replace(size / 2, kMarker.size() + 1, kMarker + "A");
  return content;
}

// How often `text` is in `bytes`.
int CountOf(const std::string& bytes, const std::string& text) {
  int count = 0;
  for (std::string::size_type at = bytes.find(text); at != std::string::npos;
       at = bytes.find(text, at + 1)) {
    ++count;
  }
  return count;
}

std::string ProgramFolder() {
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
  return path.substr(0, path.rfind('/') + 1);
}

std::string Output(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "";
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string text = read ? line : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class DamagingDisk : public Faults {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "FUSE mounts and loop devices need root";
    if (!Exists("/dev/fuse")) GTEST_SKIP() << "FUSE (/dev/fuse) is missing";
    flipper_ = ProgramFolder() + "tolvex_flip_disk";
    if (!Exists(flipper_)) GTEST_SKIP() << flipper_ << " was not built (libfuse3-dev is missing)";
    Faults::SetUp();
  }

  void TearDown() override {
    StopFlipping();
    if (!root_.empty()) Faults::TearDown();
  }

  // Unmounts what the case mounted, and stops the flipping disk.
  void StopFlipping() {
    if (mountedTemp_) Sh("umount " + Path("temp"));
    mountedTemp_ = false;
    if (!loop_.empty()) Sh("losetup -d " + loop_);
    loop_.clear();
    if (!fuseMount_.empty()) {
      // The loop device lets go of the image a moment after losetup -d.
      bool unmounted = Sh("umount " + fuseMount_);
      for (int tries = 0; tries < 100 && !unmounted; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        unmounted = Sh("umount " + fuseMount_);
      }
      if (!unmounted) Sh("umount -l " + fuseMount_);
    }
    fuseMount_.clear();
    if (daemon_.pid > 0) FinishTolvex(&daemon_);
    daemon_.pid = -1;
  }

  // Serves `backing` (a folder or an image) on `mount` through the flipping
  // disk; false where it cannot be mounted. The mount is there once the
  // folder is on a device of its own.
  bool StartFlipping(const char* form, const std::string& backing, const std::string& mount) {
    daemon_ = StartProgram(root_, flipper_, {form, Path(backing), Path(mount), Path("flips")});
    const auto mounted = [&] {
      struct stat folder {};
      struct stat above {};
      return stat(Path(mount).c_str(), &folder) == 0 && stat(root_.c_str(), &above) == 0 &&
             folder.st_dev != above.st_dev;
    };
    for (int tries = 0; tries < 100 && !mounted(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!mounted()) return false;
    fuseMount_ = Path(mount);
    return true;
  }

  // How many bytes the disk has flipped so far.
  int Flips() { return CountOf(ReadAll(Path("flips")), "\n"); }

  std::string flipper_;
  Child daemon_;
  std::string fuseMount_;
  std::string loop_;
  bool mountedTemp_ = false;
};

// One picture of four, the last in listing order (so that the run has read
// and written every other one before it ends), is damaged on its way to the
// disk. It gets no name; the report names it, status 1; the others get
// theirs, whole. The disk really did damage it: the same bytes written
// there with cp read back from the folder beneath with the byte flipped,
// and from the mount, straight after, as written.
TEST_F(DamagingDisk, AFolderThatDamagesOneFileGivesItNoName) {
  MakeDir("sound");
  if (!StartFlipping("folder", "sound", "temp")) {
    GTEST_SKIP() << "this machine cannot mount a FUSE file system";
  }
  const std::vector<std::size_t> sizes = {40000, 2000000, 300000, 60000};
  const Names names = Pictures(sizes);
  const Names order = ListingOrder(Path("a"));
  const std::string damaged = order.back();
  const int index = IndexOf(damaged);
  const std::string content = Marked(sizes[static_cast<std::size_t>(index)],
                                     static_cast<unsigned>(index));
  MakeFile("a/" + damaged, content, kFirst + index * 7);

  // The model disk itself: what reaches the folder beneath is damaged.
  ASSERT_TRUE(Sh("cp " + Path("a/" + damaged) + " " + Path("temp/probe") + " && sync"));
  EXPECT_EQ(CountOf(ReadAll(Path("sound/probe")), kMarker + "@"), 1);
  ASSERT_EQ(Flips(), 1);
  ASSERT_EQ(unlink(Path("temp/probe").c_str()), 0);

  const RunResult result = Run();

  std::string expected = Banner();
  for (const std::string& name : order) {
    expected += CopiedPicture(name);
  }
  expected += DamagedReport("a/" + damaged) + Pause();
  EXPECT_EQ(result.output, OnScreen(expected));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Flips(), 2) << "the copy was not damaged on its way down";
  Names kept;
  for (const std::string& name : order) {
    if (name == damaged) continue;
    const int i = IndexOf(name);
    kept.push_back(PictureStamp(i));
    ExpectCopy(Path("sound/" + PictureStamp(i)), Picture(sizes[static_cast<std::size_t>(i)],
                                                          static_cast<unsigned>(i)),
               kFirst + i * 7);
  }
  std::sort(kept.begin(), kept.end());
  Names found = FolderNames(Path("sound"));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, kept) << "a name over the damaged copy, or a temporary stayed";

  // The rerun onto a sound disk (the folder itself, the damaging mount
  // gone) skips the pictures there and copies the damaged one whole.
  StopFlipping();
  const RunResult rerun = RunTolvex(root_, {Shown("a/"), Shown("sound")});
  std::string again = Banner();
  for (const std::string& name : order) {
    again += name == damaged ? ReadingWriting("a/" + name, "sound/" + PictureStamp(index))
                             : Skipped();
  }
  EXPECT_EQ(rerun.output, OnScreen(again + Counted(1) + Pause()));
  EXPECT_EQ(rerun.status, 0);
  ExpectCopy(Path("sound/" + PictureStamp(index)), content, kFirst + index * 7);
}

// ext4 on a loop device whose image the disk serves: every picture has a
// byte flipped on its way to the medium, the file system's own writes none.
// The loop device reads its image past the page cache (--direct-io=on, and
// the image is served with direct_io), so a read of the copy that the file
// system's cache does not answer reaches the medium. No copy gets a name;
// the report names the first picture in listing order; the flipped bytes
// are on the medium; and a rerun onto a sound disk copies every picture.
TEST_F(DamagingDisk, AMediumThatDamagesEveryPictureGivesNoneAName) {
  POSIX_ONLY("a loop device's ext4");
  for (const char* tool : {"mkfs.ext4", "losetup"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::vector<std::size_t> sizes = {40000, 1500000, 300000};
  const Names names = Pictures(sizes);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    MakeFile("a/" + names[i], Marked(sizes[i], static_cast<unsigned>(i)),
             kFirst + static_cast<std::int64_t>(i) * 7);
  }
  ASSERT_TRUE(Sh("truncate -s 64M " + Path("disk.img") + " && mkfs.ext4 -q -F " +
                 Path("disk.img")));
  MakeDir("fuse");
  if (!StartFlipping("image", "disk.img", "fuse")) {
    GTEST_SKIP() << "this machine cannot mount a FUSE file system";
  }
  loop_ = Output("losetup -f --show --direct-io=on " + Path("fuse/disk"));
  if (loop_.empty()) GTEST_SKIP() << "this machine has no loop device to spare";
  if (!Sh("mount -t ext4 " + loop_ + " " + Path("temp"))) {
    GTEST_SKIP() << "this machine cannot mount ext4 on a loop device";
  }
  mountedTemp_ = true;

  const RunResult result = Run();

  const Names order = ListingOrder(Path("a"));
  std::string expected = Banner();
  for (const std::string& name : order) {
    expected += CopiedPicture(name);
  }
  expected += DamagedReport("a/" + order.front()) + Pause();
  EXPECT_EQ(result.output, OnScreen(expected));
  EXPECT_EQ(result.status, 1);
  Names found = FolderNames(Path("temp"));
  found.erase(std::remove(found.begin(), found.end(), "lost+found"), found.end());
  EXPECT_TRUE(found.empty()) << found.front() << " stands over a damaged copy, or a temporary stayed";

  // On the medium: each picture's marker with its byte flipped, the
  // picture's own nowhere.
  StopFlipping();
  EXPECT_EQ(Flips(), static_cast<int>(sizes.size()));
  const std::string medium = ReadAll(Path("disk.img"));
  EXPECT_EQ(CountOf(medium, kMarker + "@"), static_cast<int>(sizes.size()));
  EXPECT_EQ(CountOf(medium, kMarker + "A"), 0);

  MakeDir("sound");
  const RunResult rerun = RunTolvex(root_, {Shown("a/"), Shown("sound")});
  EXPECT_EQ(rerun.status, 0) << rerun.output;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int index = static_cast<int>(i);
    ExpectCopy(Path("sound/" + PictureStamp(index)), Marked(sizes[i], static_cast<unsigned>(i)),
               kFirst + index * 7);
  }
}

// A stop (Ctrl+C) while a copy is read back: strace holds back each read of
// the read-back (pread64, which the run makes for nothing else), and the
// stop comes half a second into it. The copy being verified is discarded as
// a copy being written is: no name, no temporary, the stop's report naming
// its picture; the rerun copies it whole.
TEST_F(Faults, AStopDuringTheReadBackDiscardsTheCopyBeingVerified) {
  NEED_STRACE();
  const Names names = Pictures({4000000});
  Child child = StartTolvex(root_, {Shown("a/"), Shown("temp")},
                            UnderStrace({}, "pread64", {"pread64:delay_exit=40000"}));
  const std::string seen = ReadOutputUntil(&child, "writing ");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  SignalTolvex(child, SIGINT);
  const RunResult stopped = FinishTolvex(&child, seen);

  EXPECT_GE(CalledIn(Path("strace.log"), "pread64"), 1) << "the copy was never read back";
  EXPECT_EQ(stopped.output, OnScreen(Banner() + CopiedPicture(names[0]) +
                                     StopReport("a/" + names[0]) + Pause()));
  EXPECT_EQ(stopped.status, 1);
  EXPECT_TRUE(FolderNames(Path("temp")).empty()) << "a name or a temporary stayed";
  // The read-back ended at the stop, not at the copy's end: 62 pieces.
  EXPECT_LT(CalledIn(Path("strace.log"), "pread64"), 40);

  EXPECT_EQ(Run().status, 0);
  ExpectEveryPictureCopied({4000000});
}

}  // namespace
