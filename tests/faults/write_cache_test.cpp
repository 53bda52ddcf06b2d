// Power cuts as a disk with a write cache has them: such a disk keeps only
// what it was told to flush, and of the writes since its last flush any
// part. The destination is a file system on a loop device whose image is
// served by tolvex_write_log_disk, which logs every write the device
// receives, with its data, and every flush, in order. From the log each
// cut is rebuilt: the disk as it stood at a flush, with none, some or all
// of the writes that followed it until the next. Each cut is repaired and
// mounted as after a power cut (e2fsck; xfs and btrfs replay their logs),
// and then no time-stamp name on it may hold less or other than its whole
// picture, and from the last flush before the count on, every picture is
// there. On ext4, xfs and btrfs; the Windows program writes through a drive
// letter of its own. Needs root, FUSE, loop devices and each file system's
// tools; skips, saying why, without them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "faults_fixture.h"

namespace {

constexpr int kPictures = 16;

// The disk's pace, in bytes a second: a slow USB disk's, 8 MB/s. A disk
// that takes every write at once leaves few writes of the run still on
// their way at a flush, and so shows a flush that is missing only now and
// then; at this pace the writes the run only started are still coming when
// the names reach the disk. (With the batch's flush and its waits made
// no-ops, xfs and btrfs failed both cases in each of three tries here, and
// in two of three without the pace.)
const char kDiskPace[] = "8000000";

// Mixed sizes: every fourth a large one, written in several pieces.
std::size_t SizeOf(int index) { return index % 4 == 0 ? 1200000 : 90000 + 20000 * index; }

// From the same cut, flushes apart, no more than this many are rebuilt
// (spread over the run), with the count's cut always among them.
constexpr std::size_t kMostFlushes = 40;

// The first line a command writes, or "" when it fails.
std::string Output(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "";
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  std::string text = read && status == 0 ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

struct FileSystem {
  const char* name;
  const char* type;     // to mount it as
  const char* make;     // mkfs, then the image
  const char* size;     // of the image, at least what mkfs takes
  const char* options;  // to mount it with
  const char* repair;   // run on a cut before it is mounted; "" for a log replayed on mounting
  bool claims;          // names a copy by a claim (an empty file) and a rename over it
};

inline void PrintTo(const FileSystem& system, std::ostream* out) { *out << system.name; }

// name, type, mkfs, image size, mount options, repair. exFAT, as USB disks
// and cards have it, through FUSE (this kernel has no driver of its own):
// no journal, so nothing but the order of the flushes keeps a name from
// reaching the disk before its data.
const FileSystem kFileSystems[] = {
    {"ext4", "ext4", "mkfs.ext4 -q -F -E nodiscard", "64M", "commit=1", "e2fsck -f -y", false},
    {"xfs", "xfs", "mkfs.xfs -q -f -K", "300M", "rw", "", false},
    {"btrfs", "btrfs", "mkfs.btrfs -q -f -K", "128M", "nodiscard", "", false},
    {"exfat", "exfat-fuse", "mkfs.exfat", "64M", "rw", "fsck.exfat -y", true},
};

// One record of the write log.
struct Record {
  bool flush = false;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t at = 0;  // where its bytes start in the log
};

std::vector<Record> ReadLog(const std::string& log) {
  std::vector<Record> records;
  std::ifstream in(log, std::ios::binary);
  for (;;) {
    char kind = 0;
    std::uint64_t header[2] = {};
    if (!in.read(&kind, 1) || !in.read(reinterpret_cast<char*>(header), sizeof header)) break;
    Record record;
    record.flush = kind == 'F';
    record.offset = header[0];
    record.length = record.flush ? 0 : header[1];
    record.at = static_cast<std::uint64_t>(in.tellg());
    in.seekg(static_cast<std::streamoff>(record.length), std::ios::cur);
    records.push_back(record);
  }
  return records;
}

class WriteCache : public TolvexTest, public ::testing::WithParamInterface<FileSystem> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    const std::string mkfs = GetParam().make;
    for (const std::string& tool : {mkfs.substr(0, mkfs.find(' ')), std::string("losetup")}) {
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    if (!Exists("/dev/fuse")) GTEST_SKIP() << "FUSE (/dev/fuse) is missing";
    logDisk_ = TestProgramFolder() + "tolvex_write_log_disk";
    if (!Exists(logDisk_)) GTEST_SKIP() << logDisk_ << " was not built (libfuse3-dev is missing)";
    TolvexTest::SetUp();
    for (int i = 0; i < kPictures; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "a/PIC%03d.JPG", i);
      MakeFile(name, Picture(SizeOf(i), static_cast<unsigned>(i)), kFirst + i * 7);
    }
    // The file system is made on the image before the log starts: what
    // mkfs wrote is the disk's state before the run.
    ASSERT_TRUE(Sh("truncate -s " + std::string(GetParam().size) + " " + Path("base.img") + " && " +
                   GetParam().make + " " + Path("base.img")));
    ASSERT_TRUE(Sh("cp --sparse=always " + Path("base.img") + " " + Path("disk.img")));
    MakeDir("fuse");
    daemon_ = StartProgram(root_, logDisk_,
                           {Path("disk.img"), Path("write.log"), Path("fuse"), kDiskPace});
    for (int tries = 0; tries < 100 && !Exists(Path("fuse/disk")); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!Exists(Path("fuse/disk"))) GTEST_SKIP() << "this machine cannot mount a FUSE file system";
    fuseMounted_ = true;
    loop_ = Output("losetup -f --show --direct-io=on " + Path("fuse/disk"));
    if (loop_.empty()) GTEST_SKIP() << "this machine has no loop device to spare";
    if (!Sh(std::string("mount -t ") + GetParam().type + " -o " + GetParam().options + " " + loop_ +
            " " + Path("temp"))) {
      GTEST_SKIP() << "this machine cannot mount " << GetParam().name << " on a loop device";
    }
    mounted_ = true;
  }

  void TearDown() override {
    for (const std::string& drive : drives_) unlink(drive.c_str());
    StopDisk();
    if (!root_.empty()) TolvexTest::TearDown();
  }

  // Unmounts the disk and stops its log; the log is complete then.
  void StopDisk() {
    if (mounted_) Sh("umount " + Path("temp"));
    mounted_ = false;
    if (!loop_.empty()) Sh("losetup -d " + loop_);
    loop_.clear();
    // The loop device lets go of the image a moment after losetup -d, and
    // the log's mount is busy until then: it is asked again, and at last
    // detached, so that its program ends once the image is let go.
    if (fuseMounted_) {
      bool unmounted = Sh("umount " + Path("fuse"));
      for (int tries = 0; tries < 100 && !unmounted; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        unmounted = Sh("umount " + Path("fuse"));
      }
      if (!unmounted) Sh("umount -l " + Path("fuse"));
    }
    fuseMounted_ = false;
    if (daemon_.pid > 0) FinishTolvex(&daemon_);
    daemon_.pid = -1;
  }

  static std::string TestProgramFolder() {
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1);
  }

  // temp as the program is given it: on Windows, a drive letter made for it
  // in the Wine prefix.
  std::string Destination() {
    if (!TargetIsWindows()) return "temp";
    const std::string drive = WinePrefix() + "/dosdevices/w:";
    unlink(drive.c_str());
    EXPECT_EQ(symlink(Path("temp").c_str(), drive.c_str()), 0) << drive;
    drives_.push_back(drive);
    return "w:\\";
  }

  // How far the log is now: every write the disk has acknowledged.
  std::uint64_t LogSize() const {
    struct stat status {};
    return stat(Path("write.log").c_str(), &status) == 0
               ? static_cast<std::uint64_t>(status.st_size)
               : 0;
  }

  // Runs the program until its count, which must be `copies`; gives how far
  // the log was then.
  std::uint64_t RunUntilCounted(int copies, const RunOptions& options = {}) {
    Child child = StartTolvex(root_, {Shown("a/"), Destination()}, options);
    const std::string seen = ReadOutputUntil(&child, kCountEnd);
    const std::uint64_t counted = LogSize();
    const RunResult result = FinishTolvex(&child, seen);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(OnScreen(Counted(copies))), std::string::npos) << result.output;
    return counted;
  }

  // Every time-stamp name on the mounted cut holds its whole picture with
  // its source's time; gives how many pictures are there.
  int WholePicturesOn(const std::string& folder, const std::string& cut) {
    int whole = 0;
    for (const std::string& name : FolderNames(folder)) {
      // A copy in the making that the cut left under its temporary name is
      // no picture's name; the next run passes it by.
      if (name == "lost+found" || name.rfind(".tolvex-", 0) == 0) continue;
      const int index = StampedIndex(name, kPictures);
      if (index < 0) {
        ADD_FAILURE() << cut << ": " << name << " is no time-stamp name";
        continue;
      }
      const std::string path = folder + "/" + name;
      const std::string content = ReadAll(path);
      // A power cut between a claim's create and the rename over it leaves
      // the empty claim: no picture's copy, which the next run numbers
      // past. It shows only where the disk got the folder's entries between
      // two flushes: exfat-fuse writes them to the loop device's page cache,
      // and the system writes those back on its own only under much other
      // writing (the suite's other cases), so such a cut came only then.
      // At and after the count every picture is still there whole.
      if (content.empty() && GetParam().claims) continue;
      if (content != Picture(SizeOf(index), static_cast<unsigned>(index))) {
        ADD_FAILURE() << cut << ": " << name << " holds " << content.size()
                      << " bytes, not its picture of " << SizeOf(index);
        continue;
      }
      EXPECT_EQ(TimesOf(path).modificationSeconds, kFirst + index * 7) << cut << ": " << name;
      ++whole;
      ++gFigures.picturesChecked;
    }
    return whole;
  }

  // Rebuilds the cuts from the log, checks each; from the last flush before
  // `counted` (a place in the log) on, every picture must be there.
  void CheckEveryCut(std::uint64_t counted) {
    StopDisk();
    const std::vector<Record> records = ReadLog(Path("write.log"));
    std::vector<std::size_t> flushes;  // indexes of the flush records
    std::size_t countsFlush = 0;       // of `flushes`
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!records[i].flush) continue;
      if (records[i].at <= counted) countsFlush = flushes.size();
      flushes.push_back(i);
    }
    ASSERT_FALSE(flushes.empty()) << "the disk was never flushed";
    ASSERT_LE(records[flushes[countsFlush]].at, counted) << "no flush before the count";
    // Every flush, or kMostFlushes spread evenly from the first to the last;
    // the count's always among them.
    std::set<std::size_t> chosen;  // of `flushes`
    const std::size_t last = flushes.size() - 1;
    for (std::size_t i = 0; i < kMostFlushes; ++i) {
      chosen.insert(flushes.size() <= kMostFlushes ? std::min(i, last)
                                                   : (i * last + (kMostFlushes - 1) / 2) / (kMostFlushes - 1));
    }
    chosen.insert(countsFlush);
    std::ifstream log(Path("write.log"), std::ios::binary);
    std::string state = Path("state.img");
    ASSERT_TRUE(Sh("cp --sparse=always " + Path("base.img") + " " + state));
    std::FILE* image = std::fopen(state.c_str(), "r+b");
    ASSERT_NE(image, nullptr);
    std::size_t applied = 0;  // records applied to the state so far
    const auto apply = [&](std::FILE* to, const Record& record) {
      std::string bytes(record.length, '\0');
      log.seekg(static_cast<std::streamoff>(record.at));
      log.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
      ASSERT_EQ(fseeko(to, static_cast<off_t>(record.offset), SEEK_SET), 0);
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), to), bytes.size());
    };
    for (const std::size_t k : chosen) {
      for (; applied <= flushes[k]; ++applied) {
        if (!records[applied].flush) apply(image, records[applied]);
      }
      ASSERT_EQ(std::fflush(image), 0);
      const std::size_t next = k + 1 < flushes.size() ? flushes[k + 1] : records.size();
      // Some: every other write, and then the others, so that of any two
      // writes in a row one cut holds the first alone.
      for (const char* part : {"none", "every other", "the other", "all"}) {
        const std::string cut = "cut at flush " + std::to_string(k + 1) + " of " +
                                std::to_string(flushes.size()) + ", with " + part +
                                " of the writes after it";
        ASSERT_TRUE(Sh("cp --sparse=always " + state + " " + Path("cut.img")));
        std::FILE* copy = std::fopen(Path("cut.img").c_str(), "r+b");
        ASSERT_NE(copy, nullptr);
        const std::string which = part;
        for (std::size_t i = flushes[k] + 1; i < next && which != "none"; ++i) {
          const bool odd = (i - flushes[k]) % 2 == 1;
          if (which == "all" || (which == "every other") == odd) apply(copy, records[i]);
        }
        ASSERT_EQ(std::fclose(copy), 0);
        CheckCut(cut, k >= countsFlush);
      }
    }
    std::fclose(image);
  }

  // Repairs and mounts the cut in cut.img as after a power cut; checks it.
  // A cut that fails says what its repair said and what it held; with
  // TOLVEX_KEEP_CUTS naming a folder, its image, the disk's first image and
  // the log are kept there.
  void CheckCut(const std::string& cut, bool counted) {
    ++gFigures.powerCuts;
    const bool failedBefore = HasFailure();
    std::remove(Path("repair.log").c_str());
    if (*GetParam().repair != '\0') {
      // e2fsck: 0 clean, 1 and 2 repaired; 4 and more, errors left.
      const int status = std::system((std::string(GetParam().repair) + " " + Path("cut.img") +
                                      " >" + Path("repair.log") + " 2>&1").c_str());
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 4) << cut << " does not repair";
    }
    if (!Exists(Path("cut"))) MakeDir("cut");
    ASSERT_TRUE(Sh(std::string("mount -t ") + GetParam().type + " -o loop " + Path("cut.img") +
                   " " + Path("cut")))
        << cut << " does not mount";
    const int whole = WholePicturesOn(Path("cut"), cut);
    if (counted) {
      EXPECT_EQ(whole, kPictures) << cut << ", at or after the count";
    }
    if (HasFailure() && !failedBefore) {
      std::string names;
      for (const std::string& name : FolderNames(Path("cut"))) names += " " + name;
      ADD_FAILURE() << cut << " held:" << names << "\nits repair said:\n" << ReadAll(Path("repair.log"));
      if (const char* keep = std::getenv("TOLVEX_KEEP_CUTS")) {
        Sh(std::string("mkdir -p ") + keep + " && cp --sparse=always " + Path("cut.img") + " " +
           Path("base.img") + " " + Path("write.log") + " " + keep + "/");
      }
    }
    // One that stayed mounted would stand under the next cut's.
    EXPECT_TRUE(Sh("umount " + Path("cut"))) << cut << " stays mounted";
  }

  std::string logDisk_;
  Child daemon_;
  bool fuseMounted_ = false;
  std::string loop_;
  bool mounted_ = false;
  std::vector<std::string> drives_;
};

TEST_P(WriteCache, EveryCutHoldsOnlyWholePicturesAndTheCountsCutHoldsThemAll) {
  CheckEveryCut(RunUntilCounted(kPictures));
}

// The first run is killed at its folder's flush, after every copy was
// durable and named; the rerun finds every name and skips every picture,
// and its count is true only once what each skip relied on is durable.
TEST_P(WriteCache, ARerunThatSkipsEveryPictureMakesWhatItSkippedDurable) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  // strace counts calls per thread, and the Windows program's helper thread
  // flushes each copy with an fsync of its own: the folder's flush is the
  // first fsync of the folder itself.
  RunOptions killed;
  killed.under = Strace({Path("temp")}, "fsync", {"fsync:signal=SIGKILL:when=1"}, Path("strace.log"));
  Child child = StartTolvex(root_, {Shown("a/"), Destination()}, killed);
  const RunResult first = FinishTolvex(&child);
  ASSERT_NE(ReadAll(Path("strace.log")).find("killed by SIGKILL"), std::string::npos)
      << "the first run was not killed at a flush: " << first.output;
  ASSERT_EQ(CalledIn(Path("strace.log"), "fsync"), 1) << first.output;
  ASSERT_EQ(first.output.find("files copied"), std::string::npos) << first.output;
  ++gFigures.killsSurvived;

  Child rerun = StartTolvex(root_, {Shown("a/"), Destination()});
  const std::string seen = ReadOutputUntil(&rerun, kCountEnd);
  const std::uint64_t counted = LogSize();
  const RunResult result = FinishTolvex(&rerun, seen);
  ASSERT_EQ(result.status, 0) << result.output;
  ASSERT_NE(result.output.find(OnScreen(Counted(0))), std::string::npos)
      << "the rerun did not skip every picture: " << result.output;
  CheckEveryCut(counted);
}

INSTANTIATE_TEST_SUITE_P(PowerCut, WriteCache, ::testing::ValuesIn(kFileSystems),
                         ParamName<FileSystem>);

}  // namespace
