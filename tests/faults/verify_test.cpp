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
// pictures. Then the same disks where the drop of the copy's pages does
// nothing (strace makes it a no-op), and the image under exFAT, NTFS and
// FAT through their programs in user space, which read their device
// through the system's memory of it. Needs root and FUSE; skips, saying
// why, without them.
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

  // Serves the image `image` (made, and its file system with it, by
  // `format`) through the flipping disk, and puts a loop device on it:
  // with `direct`, one that reads and writes the image past the page cache,
  // so that a read of the loop device that nothing above answers reaches
  // the medium; else one through it, as a disk's block device keeps what
  // was written to it in memory. Empty once it is there; else why not, to
  // skip with.
  std::string DamagingLoop(const std::string& format, bool direct) {
    for (const std::string& tool : {format.substr(0, format.find(' ')), std::string("losetup")}) {
      if (!Have(tool)) return tool + " is not installed";
    }
    const std::string image = Path("disk.img");
    if (!Sh("truncate -s 64M " + image + " && " + format + " " + image + " >/dev/null 2>&1")) {
      return format + " cannot make the disk";
    }
    MakeDir("fuse");
    if (!StartFlipping("image", "disk.img", "fuse")) {
      return "this machine cannot mount a FUSE file system";
    }
    loop_ = Output(std::string("losetup -f --show") + (direct ? " --direct-io=on " : " ") +
                   Path("fuse/disk"));
    return loop_.empty() ? "this machine has no loop device to spare" : "";
  }

  // DamagingLoop, then `mount` (a file system's mount command, LOOP
  // standing for the loop device) of it on temp. Empty once mounted; else
  // why not, to skip with.
  std::string DamagingDiskOnTemp(const std::string& format, bool direct, std::string mount) {
    const std::string why = DamagingLoop(format, direct);
    if (!why.empty()) return why;
    for (std::string::size_type at; (at = mount.find("LOOP")) != std::string::npos;) {
      mount.replace(at, 4, loop_);
    }
    mountedTemp_ = Sh(mount + " " + Path("temp") + " >/dev/null 2>&1");
    return mountedTemp_ ? "" : "this machine cannot " + mount;
  }

  // How many bytes the disk has flipped so far.
  int Flips() { return CountOf(ReadAll(Path("flips")), "\n"); }

  // The banner, then every picture of `order` read and written.
  std::string EveryPictureWritten(const Names& order) {
    std::string lines = Banner();
    for (const std::string& name : order) {
      lines += CopiedPicture(name);
    }
    return lines;
  }

  // A run onto temp where every picture is damaged on its way: the report
  // names the first in listing order, status 1, and temp holds no name (but
  // its file system's own lost+found) and no temporary.
  void ExpectNoDamagedCopyNamed() {
    const RunResult result = Run();
    const Names order = ListingOrder(Path("a"));
    EXPECT_EQ(result.output,
              OnScreen(EveryPictureWritten(order) + DamagedReport("a/" + order.front()) + Pause()));
    EXPECT_EQ(result.status, 1);
    Names found = FolderNames(Path("temp"));
    found.erase(std::remove(found.begin(), found.end(), "lost+found"), found.end());
    EXPECT_EQ(found, Names{}) << "a name over a damaged copy, or a temporary stayed";
  }

  // Makes the pictures of `sizes`, each with a byte for the disk to damage.
  void MarkedPictures(const std::vector<std::size_t>& sizes) {
    const Names names = Pictures(sizes);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      MakeFile("a/" + names[i], Marked(sizes[i], static_cast<unsigned>(i)),
               kFirst + static_cast<std::int64_t>(i) * 7);
    }
  }

  // The medium, its disk stopped: each picture's marker with its byte
  // flipped (twice where a journal holds the data too), the picture's own
  // nowhere.
  void ExpectEveryMarkerFlipped(std::size_t pictures) {
    StopFlipping();
    EXPECT_GE(Flips(), static_cast<int>(pictures));
    const std::string medium = ReadAll(Path("disk.img"));
    EXPECT_GE(CountOf(medium, kMarker + "@"), static_cast<int>(pictures));
    EXPECT_EQ(CountOf(medium, kMarker + "A"), 0);
  }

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

  EXPECT_EQ(result.output,
            OnScreen(EveryPictureWritten(order) + DamagedReport("a/" + damaged) + Pause()));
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
  const std::vector<std::size_t> sizes = {40000, 1500000, 300000};
  MarkedPictures(sizes);
  const std::string why = DamagingDiskOnTemp("mkfs.ext4 -q -F", true, "mount -t ext4 LOOP");
  if (!why.empty()) GTEST_SKIP() << why;

  ExpectNoDamagedCopyNamed();

  ExpectEveryMarkerFlipped(sizes.size());
  MakeDir("sound");
  const RunResult rerun = RunTolvex(root_, {Shown("a/"), Shown("sound")});
  EXPECT_EQ(rerun.status, 0) << rerun.output;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int index = static_cast<int>(i);
    ExpectCopy(Path("sound/" + PictureStamp(index)), Marked(sizes[i], static_cast<unsigned>(i)),
               kFirst + index * 7);
  }
}

// ext4 on the loop device whose image the disk serves, a medium that keeps
// what one picture wrote but fails every read of it (EIO, as a sector gone
// bad): the copies are read back with several reads at the disk at once (a
// ring of them, where the system gives one), and the failed read ends that
// copy's read-back alone. It gets no name; the damaged-copy report names
// its picture, with the system's words; status 1; the medium really
// refused the read; the pictures before and after it in listing order,
// read back whole, get their names; and a rerun onto a sound disk copies
// the one left.
TEST_F(DamagingDisk, AnUnreadableMediumGivesNoNameAndTellsWhy) {
  POSIX_ONLY("a loop device's ext4");
  const std::vector<std::size_t> sizes = {40000, 1500000, 300000};
  Pictures(sizes);
  const Names order = ListingOrder(Path("a"));
  const std::string unreadable = order[1];
  const int index = IndexOf(unreadable);
  const std::size_t size = sizes[static_cast<std::size_t>(index)];
  std::string content = Picture(size, static_cast<unsigned>(index));
  content.replace(size / 2, 24, "TOLVEX-UNREADABLE-BLOCK:");
  MakeFile("a/" + unreadable, content, kFirst + index * 7);
  const std::string why = DamagingDiskOnTemp("mkfs.ext4 -q -F", true, "mount -t ext4 LOOP");
  if (!why.empty()) GTEST_SKIP() << why;

  const RunResult result = Run();

  EXPECT_EQ(result.output,
            OnScreen(EveryPictureWritten(order) +
                     DamagedReport("a/" + unreadable, "Input/output error") + Pause()));
  EXPECT_EQ(result.status, 1);
  EXPECT_GT(CountOf(ReadAll(Path("flips")), "unreadable "), 0) << "the medium refused no read";
  Names kept;
  for (const std::string& name : {order[0], order[2]}) {
    const int i = IndexOf(name);
    kept.push_back(PictureStamp(i));
    ExpectCopy(Path("temp/" + PictureStamp(i)),
               Picture(sizes[static_cast<std::size_t>(i)], static_cast<unsigned>(i)),
               kFirst + i * 7);
  }
  std::sort(kept.begin(), kept.end());
  Names found = FolderNames(Path("temp"));
  found.erase(std::remove(found.begin(), found.end(), "lost+found"), found.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, kept) << "a name over the unreadable copy, or a temporary stayed";

  StopFlipping();
  MakeDir("sound");
  const RunResult rerun = RunTolvex(root_, {Shown("a/"), Shown("sound")});
  EXPECT_EQ(rerun.status, 0) << rerun.output;
  ExpectCopy(Path("sound/" + PictureStamp(index)), content, kFirst + index * 7);
}

// A drop of the copy's pages that does nothing, yet says it did (strace
// makes posix_fadvise a no-op that returns 0; so do pages another program
// maps): the read-back must not be answered from memory, which holds the
// bytes as written. Where the file system reads a copy past its memory
// when told (O_DIRECT; a FUSE folder passes it on to its program) the
// damage shows: the damaged picture's report, the others named. Where it
// takes the flag but reads through memory all the same (ext4's journalled
// data, as its statx tells), nothing can prove the copies' read-back: the
// first one's report that it cannot be verified, status 1, no name. The
// build whose read-back trusted the drop ended both with status 0 and a
// name over each damaged copy.
struct Drop {
  const char* name;
  const char* format;  // an ext4 on the damaging medium; none: the FUSE folder
  const char* mount;
};

inline void PrintTo(const Drop& drop, std::ostream* out) { *out << drop.name; }

const Drop kDrops[] = {
    {"ThroughAFuseFolder", nullptr, nullptr},
    {"OnExt4WithJournalledData", "mkfs.ext4 -q -F", "mount -t ext4 -o data=journal LOOP"},
};

class ADropThatDoesNothing : public DamagingDisk, public ::testing::WithParamInterface<Drop> {};

TEST_P(ADropThatDoesNothing, IsNeverTrustedForARead) {
  NEED_STRACE();
  const Drop& drop = GetParam();
  const std::vector<std::size_t> sizes = {40000, 1500000, 300000, 60000};
  std::string damaged;
  if (drop.format == nullptr) {
    MakeDir("sound");
    if (!StartFlipping("folder", "sound", "temp")) {
      GTEST_SKIP() << "this machine cannot mount a FUSE file system";
    }
    // One damaged, the last in listing order.
    Pictures(sizes);
    damaged = ListingOrder(Path("a")).back();
    const int index = IndexOf(damaged);
    MakeFile("a/" + damaged,
             Marked(sizes[static_cast<std::size_t>(index)], static_cast<unsigned>(index)),
             kFirst + index * 7);
  } else {
    MarkedPictures(sizes);
    const std::string why = DamagingDiskOnTemp(drop.format, true, drop.mount);
    if (!why.empty()) GTEST_SKIP() << why;
  }

  const RunResult result = Run(UnderStrace({}, "fadvise64", {"fadvise64:retval=0"}));

  // The build without Linux's own calls has no O_DIRECT: nothing it reads
  // can pass the memory the drop left. A read past memory drops nothing.
  const bool direct = drop.format == nullptr && ProgramUsesLinuxCalls();
  if (!direct) {
    ASSERT_GT(Injected("fadvise64"), 0) << "no drop was made a no-op";
  }
  const Names listed = ListingOrder(Path("a"));
  const std::string report =
      direct ? DamagedReport("a/" + damaged) : UnverifiedReport("a/" + listed.front());
  EXPECT_EQ(result.output, OnScreen(EveryPictureWritten(listed) + report + Pause()));
  EXPECT_EQ(result.status, 1);
  Names named;
  for (const std::string& name : listed) {
    if (direct && name != damaged) named.push_back(PictureStamp(IndexOf(name)));
  }
  std::sort(named.begin(), named.end());
  Names found = FolderNames(Path(drop.format == nullptr ? "sound" : "temp"));
  found.erase(std::remove(found.begin(), found.end(), "lost+found"), found.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, named) << "a name over a copy never read back from its disk";
  if (drop.format == nullptr) {
    EXPECT_EQ(Flips(), 1) << "the copy was not damaged on its way down";
  } else {
    ExpectEveryMarkerFlipped(sizes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(DamagingDisk, ADropThatDoesNothing, ::testing::ValuesIn(kDrops),
                         ParamName<Drop>);

// exFAT, NTFS and FAT through their programs in user space (exfat-fuse,
// ntfs-3g, fusefat), on a loop device over the damaging medium that keeps
// what was written to it in memory, as a USB disk's block device does:
// those programs read their device through that memory, so a read-back
// that reaches them alone is answered with the bytes as written. Where the
// mount names its device (as exfat-fuse and ntfs-3g do; fusefat with
// fsname=) and the run may open it, the device is flushed and its pages
// dropped before the read-backs: no copy gets a name, the report names the
// first picture, and the medium holds each marker flipped. The build
// before this ended each with status 0 and every name over a damaged copy.
struct UserSpaceDisk {
  const char* name;
  const char* format;
  const char* mount;  // LOOP: the loop device
};

inline void PrintTo(const UserSpaceDisk& disk, std::ostream* out) { *out << disk.name; }

const UserSpaceDisk kUserSpaceDisks[] = {
    {"ExFat", "mkfs.exfat", "mount.exfat-fuse LOOP"},
    {"Ntfs", "mkfs.ntfs -F -Q", "ntfs-3g LOOP"},
    {"Fat", "mkfs.fat -F 32", "fusefat -o rw+,fsname=LOOP,subtype=fusefat LOOP"},
};

class ThroughAProgramInUserSpace : public DamagingDisk,
                                   public ::testing::WithParamInterface<UserSpaceDisk> {};

TEST_P(ThroughAProgramInUserSpace, ADamagingDeviceGivesNoCopyAName) {
  POSIX_ONLY("a loop device under a FUSE file system");
  NEED_LINUX_CALLS("/proc/self/mountinfo");
  const UserSpaceDisk& disk = GetParam();
  const std::string program = std::string(disk.mount).substr(0, std::string(disk.mount).find(' '));
  if (!Have(program)) GTEST_SKIP() << program << " is not installed";
  const std::vector<std::size_t> sizes = {40000, 1500000, 300000};
  MarkedPictures(sizes);
  const std::string why = DamagingDiskOnTemp(disk.format, false, disk.mount);
  if (!why.empty()) GTEST_SKIP() << why;

  ExpectNoDamagedCopyNamed();
  ExpectEveryMarkerFlipped(sizes.size());
}

INSTANTIATE_TEST_SUITE_P(DamagingDisk, ThroughAProgramInUserSpace,
                         ::testing::ValuesIn(kUserSpaceDisks), ParamName<UserSpaceDisk>);

// fusefat's fsync does nothing: what it wrote stays in the memory the
// system keeps of its device, which writes it out in its own time (some 30
// s later). Mounted so that its device is named (fsname=), the run flushes
// that device before its count: a copy of the image taken right at the
// count, as a power cut would leave the disk, holds every picture whole
// under its name. The build before this left the image without them.
TEST_F(DamagingDisk, AtTheCountAFatDiskThroughFuseHoldsEveryPictureAndItsName) {
  POSIX_ONLY("a loop device under a FUSE file system");
  NEED_LINUX_CALLS("/proc/self/mountinfo");
  if (!Have("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  const std::vector<std::size_t> sizes = {40000, 700000, 300000};
  Pictures(sizes);
  const UserSpaceDisk& fat = kUserSpaceDisks[2];  // mounted with its device's name
  const std::string why = DamagingDiskOnTemp(fat.format, false, fat.mount);
  if (!why.empty()) GTEST_SKIP() << why;

  const RunResult result = Run();
  // The image as its loop device has written it so far, not what the
  // system still keeps of the device.
  ASSERT_TRUE(Sh("cp " + Path("disk.img") + " " + Path("at-the-count.img")));

  EXPECT_EQ(result.status, 0) << result.output;
  StopFlipping();
  MakeDir("check");
  ASSERT_TRUE(Sh("fusefat -o ro " + Path("at-the-count.img") + " " + Path("check") +
                 " >/dev/null 2>&1"));
  fuseMount_ = Path("check");
  Names found = FolderNames(Path("check"));
  std::sort(found.begin(), found.end());
  Names stamps;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int index = static_cast<int>(i);
    stamps.push_back(PictureStamp(index));
    EXPECT_TRUE(ReadAll(Path("check/" + PictureStamp(index))) ==
                Picture(sizes[i], static_cast<unsigned>(i)))
        << PictureStamp(index) << " is not whole on the disk at the count";
  }
  std::sort(stamps.begin(), stamps.end());
  EXPECT_EQ(found, stamps);
}

// A stop (Ctrl+C) while a copy is read back: strace holds back each request
// of the read-back to the disk (io_uring_enter, 0.1 s, which the run makes
// for nothing else: 62 reads of 128 KiB for the copy; or, where the system
// gives no ring of reads, each pread64 of a MiB, eight for it, 0.4 s), and
// the stop comes half a second into it. The copy being verified is
// discarded as a copy being written is: no name, no temporary, the stop's
// report naming its picture; the rerun copies it whole.
TEST_F(Faults, AStopDuringTheReadBackDiscardsTheCopyBeingVerified) {
  NEED_STRACE();
  const Names names = Pictures({8000000});
  Child child = StartTolvex(
      root_, {Shown("a/"), Shown("temp")},
      UnderStrace({}, "pread64,io_uring_enter",
                  {"pread64:delay_exit=400000", "io_uring_enter:delay_exit=100000"}));
  const std::string seen = ReadOutputUntil(&child, "writing ");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  SignalTolvex(child, SIGINT);
  const RunResult stopped = FinishTolvex(&child, seen);

  const std::string log = Path("strace.log");
  const int ring = CalledIn(log, "io_uring_enter");
  EXPECT_GE(ring + CalledIn(log, "pread64"), 1) << "the copy was never read back";
  EXPECT_EQ(stopped.output, OnScreen(Banner() + CopiedPicture(names[0]) +
                                     StopReport("a/" + names[0]) + Pause()));
  EXPECT_EQ(stopped.status, 1);
  EXPECT_TRUE(FolderNames(Path("temp")).empty()) << "a name or a temporary stayed";
  // The read-back ended at the stop, not at the copy's end: fewer requests
  // than its reads (the loader's own reads of the program's libraries
  // among the pread64s).
  if (ring > 0) {
    EXPECT_LT(ring, 62);
  } else {
    EXPECT_LT(CalledIn(log, "pread64"), 8);
  }

  EXPECT_EQ(Run().status, 0);
  ExpectEveryPictureCopied({8000000});
}

}  // namespace
