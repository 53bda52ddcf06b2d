// The disks people gather pictures on (disks.h), and two card readers
// copying into one of them at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "disks.h"
#include "strace.h"
#include "target.h"
#include "transcript.h"

namespace {

// This start of the machine and this pid namespace, as the program's
// temporary names hold them: the boot id's 32 hexadecimal digits, "-" and
// the namespace's number; empty where the system tells them not.
std::string BootIdDigits() {
  std::string digits;
  for (const char c : ReadAll("/proc/sys/kernel/random/boot_id")) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0) digits += c;
  }
  char link[64] = {};
  const ssize_t length = readlink("/proc/self/ns/pid", link, sizeof link - 1);
  const std::string space = length > 0 ? std::string(link) : "";
  if (digits.size() != 32 || space.compare(0, 5, "pid:[") != 0) return "";
  return digits + "-" + space.substr(5, space.size() - 6);
}

// The first name of the FAT owner file of the process `process`, as the
// program makes it: "~TV" and the id's five base-36 digits, the least
// significant first.
std::string OwnerNameOf(pid_t process) {
  std::string name = "~TV";
  auto number = static_cast<unsigned long>(process);
  for (int i = 0; i < 5; ++i, number /= 36) name += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[number % 36];
  return name;
}

// How many lines of strace's `log` hold `mark`.
int LinesOf(const std::string& log, const std::string& mark) {
  std::ifstream in(log);
  int found = 0;
  for (std::string line; std::getline(in, line);) found += line.find(mark) != std::string::npos;
  return found;
}

// Picture `id` of the two-runs cases: every one of one second, each of its
// own size, so that judging a name another run took never reads it.
std::string TwinPicture(int id) {
  return Picture(3000 + 131 * static_cast<std::size_t>(id), 5000 + static_cast<unsigned>(id));
}

class TwoRunsAtOnce : public TempOnDisk {
 protected:
  void MakePictures(const std::string& folder, int first, int count) {
    MakeDir(folder);
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/PIC%03d.JPG", i);
      MakeFile(folder + name, TwinPicture(first + i), kFirst);
    }
  }

  // Runs a/PIC000.JPG (Picture(40000, 1)) into temp with its rename held
  // back `delay` microseconds by strace, between its claim of a name and
  // its rename over it, and once it is into that delay a run of b/ holding
  // `picture` of the same second; gives both runs' results.
  std::pair<RunResult, RunResult> RunWhileTheFirstHoldsItsClaim(const std::string& picture,
                                                                long delay) {
    MakeDir("b");
    MakeFile("a/PIC000.JPG", Picture(40000, 1), kFirst);
    MakeFile("b/IMG000.JPG", picture, kFirst);
    RunOptions slow;
    slow.under = Strace({}, "rename", {"rename:delay_enter=" + std::to_string(delay)},
                        Path("strace.log"));
    Child first = StartTolvex(root_, {"a/", "temp"}, slow);
    const std::string seen = ReadOutputUntil(&first, "writing ");
    // Into its rename's delay: its claim stands.
    const std::string claim = Path("temp/" + StampOf(kFirst) + ".jpg");
    for (int tries = 0; tries < 400 && !Exists(claim); ++tries) usleep(50000);
    EXPECT_EQ(ReadAll(claim), "") << "the first run's claim never stood";
    const RunResult second = RunTolvex(root_, {"b/", "temp"});
    const RunResult one = FinishTolvex(&first, seen);
    EXPECT_EQ(LinesOf(Path("strace.log"), "(DELAYED)"), 1);
    return {one, second};
  }
};

// Two card readers, one USB disk: `tolvex a1 temp & tolvex a2 temp`, a
// hundred pictures of one second in each, so that both runs want the same
// names at the same moment, number after number. Every picture must end up
// whole under exactly one name, and each run count exactly its own.
TEST_P(TwoRunsAtOnce, LoseNoPictureAndCountEachOnce) {
  const int damaged = DamagedByTwoWriters(Path("temp"));
  if (damaged != 0) {
    GTEST_SKIP() << "this disk damages the files two programs write at once (" << damaged
                 << " of 200 read back wrong, without Tolvex): two runs cannot be tried on it";
  }
  constexpr int kEach = 100;
  MakePictures("a1", 0, kEach);
  MakePictures("a2", kEach, kEach);
  std::map<std::string, int> ids;
  for (int id = 0; id < 2 * kEach; ++id) ids[TwinPicture(id)] = id;

  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    EmptyFolder(Path("temp"));
    Child first = StartTolvex(root_, {"a1/", "temp"});
    Child second = StartTolvex(root_, {"a2/", "temp"});
    const RunResult one = FinishTolvex(&first);
    const RunResult two = FinishTolvex(&second);
    for (const RunResult* result : {&one, &two}) {
      EXPECT_EQ(result->status, 0) << result->output;
      const std::string end = Counted(kEach) + Pause();
      EXPECT_TRUE(result->output.size() >= end.size() &&
                  result->output.compare(result->output.size() - end.size(), end.size(), end) == 0)
          << result->output;
    }
    std::vector<int> copies(2 * kEach, 0);
    for (const std::string& name : FolderNames(Path("temp"))) {
      const std::string path = Path("temp/" + name);
      const auto found = ids.find(ReadAll(path));
      if (name.compare(0, 14, StampOf(kFirst)) != 0 || found == ids.end()) {
        ADD_FAILURE() << name << " holds no picture whole";
        continue;
      }
      ++copies[static_cast<std::size_t>(found->second)];
      ++gFigures.picturesChecked;
      EXPECT_EQ(TimesOf(path).modificationSeconds, KeptBy(GetParam(), kFirst)) << name;
    }
    for (int id = 0; id < 2 * kEach; ++id) {
      EXPECT_EQ(copies[static_cast<std::size_t>(id)], 1) << "picture " << id << " of run "
                                                          << (id < kEach ? "a1" : "a2");
    }
  }
}

// A run holds its rename back for seconds (strace delays it) while another
// run copies a picture of the same second. The first run has claimed the
// name already: the second waits while that live run's claim stands (it
// cannot tell the picture that will bear the name before it is there),
// then finds another picture there and takes the next number, and neither
// picture is replaced. (With a look-up and a plain rename in its place,
// both runs find the name free, and the first one's rename replaces the
// second's picture.)
TEST_P(TwoRunsAtOnce, ARunBetweenAnotherRunsClaimAndItsRenameNumbersPastIt) {
  NEED_STRACE();
  const std::string name = "temp/" + StampOf(kFirst) + ".jpg";
  const std::string next = "temp/" + StampOf(kFirst) + "-1.jpg";

  const auto [one, second] = RunWhileTheFirstHoldsItsClaim(Picture(50000, 2), 4000000);

  EXPECT_EQ(one.output, Banner() + ReadingWriting("a/PIC000.JPG", name) + Counted(1) + Pause());
  EXPECT_EQ(second.output,
            Banner() + ReadingWriting("b/IMG000.JPG", next) + Counted(1) + Pause());
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(ReadAll(Path(name)) == Picture(40000, 1)) << name;
  EXPECT_TRUE(ReadAll(Path(next)) == Picture(50000, 2)) << next;
  EXPECT_EQ(FolderNames(Path("temp")).size(), 2u);
}

// The same picture in two runs (two copies of one card), the first one's
// rename held back 2.5 s by strace between its claim and its rename, as a
// run stopped with Ctrl+Z or stalled holds it: the second run waits while
// that live run's claim stands, however long, and then finds this very
// picture under the name and skips it. (Taken for another file after a
// second, the claim sent the second run's copy to the next number: the
// picture twice, both runs ending with status 0.)
TEST_P(TwoRunsAtOnce, AClaimALiveRunHoldsLongIsWaitedForNeverTakenForAnother) {
  NEED_STRACE();
  const std::string name = "temp/" + StampOf(kFirst) + ".jpg";

  const auto [one, second] = RunWhileTheFirstHoldsItsClaim(Picture(40000, 1), 2500000);

  EXPECT_EQ(one.output, Banner() + ReadingWriting("a/PIC000.JPG", name) + Counted(1) + Pause());
  EXPECT_EQ(second.output, Banner() + Skipped() + Counted(0) + Pause());
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(ReadAll(Path(name)) == Picture(40000, 1)) << name;
  EXPECT_EQ(FolderNames(Path("temp")), Names{StampOf(kFirst) + ".jpg"});
}

// exFAT and FAT through FUSE can neither rename without replacing nor
// link: a copy's name is claimed with an empty file, and the copy renamed
// over it. A run killed between the two (strace sends SIGKILL as the first
// rename starts) leaves that empty file under the name; the next run finds
// the note of the run that died, removes its claim and copies the picture
// under its own name; the run after it skips every picture. Nothing else
// stays: no claim, no note, no temporary.
TEST_P(TwoRunsAtOnce, AClaimLeftByAKilledRunGoesWithTheNextRun) {
  NEED_STRACE();
  const std::vector<std::size_t> sizes = {40000, 150000};
  const Names names = Pictures(sizes);

  const RunResult killed = Run(UnderStrace({}, "rename", {"rename:signal=SIGKILL:when=1"}));

  ASSERT_EQ(killed.signal, SIGKILL) << killed.output;
  ASSERT_EQ(CalledIn(Path("strace.log"), "rename"), 1) << "the run was not killed at its rename";
  ++gFigures.killsSurvived;
  Names empty;
  for (const std::string& name : FolderNames(Path("temp"))) {
    if (name[0] != '.' && ReadAll(Path("temp/" + name)).empty()) empty.push_back(name);
  }
  ASSERT_EQ(empty.size(), 1u) << "the kill left no claim";

  const RunResult rerun = Run();
  std::map<std::string, std::string> lines;
  for (const std::string& name : names) lines[name] = CopiedPicture(name);
  EXPECT_EQ(rerun.output, Banner() + InListingOrder(Path("a"), lines) + Counted(2) + Pause());
  EXPECT_EQ(rerun.status, 0);
  ExpectEveryPictureCopied(sizes);
  EXPECT_EQ(Strays(sizes.size()), Names{});

  const RunResult again = Run();
  EXPECT_EQ(again.output, Banner() + Skipped() + Skipped() + Counted(0) + Pause());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(Strays(sizes.size()), Names{});
}

// A run killed at each step of its naming by a claim, on exFAT and FAT: at
// each system call, before it is made (strace sends SIGKILL as it starts),
// from the FAT owner file's create to the note's removal (the flush after
// fusefat's stamps is made on either thread, so not counted: a kill there
// leaves what one at the copy's close does), the second of
// two pictures' claim among them, so that the note already names the
// first. Whatever the kill left (a claim, a note, an owner file, a copy in
// the making), the next run judges it: it removes what is the killed run's,
// copies what has no whole copy, and leaves nothing else; the run after it
// skips every picture.
struct KillPoint {
  const char* name;
  bool fatOnly;       // a step only FAT's short names and fusefat's stamps make
  const char* call;   // strace's name of the call
  const char* match;  // a regular expression its line in strace's log matches
  int after = 0;      // 1: the first `call` after the line of the point before
  int nth = 1;        // else the nth such line from the run's start
};

// Names are claimed in listing order: the second claim is of the picture
// listed second, whichever it is.
const KillPoint kKillPoints[] = {
    {"TheOwnerFilesCreate", true, "openat", R"re(openat\(.*"temp/~TV[0-9A-Z]{5}", .*O_EXCL)re"},
    {"TheOwnerFilesLine", true, "write", R"re(write\(\d+, "[0-9a-f]{32})re"},  // the boot's digits first
    {"TheNotesCreate", false, "openat", R"re(openat\(.*(-claim|\.CLM)", .*O_TRUNC)re"},
    {"TheFirstClaimsLine", false, "write", R"re(write\(\d+, "\d{14}\.jpg\\n")re"},
    {"TheSecondClaimsLine", false, "write", R"re(write\(\d+, "\d{14}\.jpg\\n")re", 0, 2},
    {"TheSecondClaimsCreate", false, "openat", R"re(openat\(.*"temp/\d{14}\.jpg", .*O_EXCL)re", 0, 2},
    {"TheSecondClaimsClose", false, "close", R"re(close\(\d+\))re", 1},
    {"TheRenameOverIt", false, "rename", R"re(rename\(.*"temp/\d{14}\.jpg"\))re", 0, 2},
    {"TheTimesSetAgain", true, "utimensat", R"re(utimensat\()re", 1},
    {"TheCopysClose", false, "close", R"re(close\(\d+\))re", 1},
    {"TheNotesRemoval", false, "unlink", R"re(unlink\(.*(-claim|\.CLM)"\))re"},
    {"TheOwnerFilesRemoval", true, "unlink", R"re(unlink\("temp/~TV[0-9A-Z]{5}"\))re"},
};

inline void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

// One call of strace's log: its thread and its line.
struct TracedCall {
  std::string thread;
  std::string line;
};

std::vector<TracedCall> TracedCalls(const std::string& log) {
  std::vector<TracedCall> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::string::size_type space = line.find(' ');
    if (space == std::string::npos || line.find("resumed>") != std::string::npos) continue;
    const std::string::size_type call = line.find_first_not_of(' ', space);
    if (call == std::string::npos || line[call] == '-' || line[call] == '+') continue;
    calls.push_back({line.substr(0, space), line.substr(call)});
  }
  return calls;
}

class KilledWhileNaming
    : public OnDisk,
      public ::testing::WithParamInterface<std::tuple<DiskKind, KillPoint>> {
 protected:
  void SetUp() override {
    OnDisk::SetUp();
    POSIX_ONLY("strace");
    const std::string why = MountDisk(std::get<0>(GetParam()), "temp");
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(KilledWhileNaming, LeavesNothingTheNextRunCannotJudge) {
  NEED_STRACE();
  const DiskKind& disk = std::get<0>(GetParam());
  const KillPoint& point = std::get<1>(GetParam());
  if (point.fatOnly && !disk.fat) GTEST_SKIP() << disk.name << " makes no such call";
  if (std::strstr(point.name, "OwnerFile") != nullptr && !ProgramUsesLinuxCalls()) {
    GTEST_SKIP() << "this build cannot tell FAT, and keeps no short names (TOLVEX_LINUX_CALLS=OFF)";
  }
  if (BootIdDigits().empty()) GTEST_SKIP() << "this system tells no boot id: claims are not noted";
  const std::vector<std::size_t> sizes = {40000, 150000};
  const Names names = Pictures(sizes);
  const std::string trace = "openat,write,close,rename,unlink,utimensat,fsync";

  // Where the kill comes: the run's calls are the same each time, so the
  // point's call is found in a run that only traces, and counted among
  // the calls of its kind of the run's own thread (strace counts per
  // thread).
  ASSERT_EQ(Run(UnderStrace({}, trace, {})).status, 0);
  const std::vector<TracedCall> calls = TracedCalls(Path("strace.log"));
  ASSERT_FALSE(calls.empty());
  const std::string main = calls.front().thread;
  std::size_t at = calls.size();
  std::size_t from = 0;
  const auto find = [&](const KillPoint& which, std::size_t start) {
    const std::regex pattern(which.match);
    int seen = 0;
    for (std::size_t i = start; i < calls.size(); ++i) {
      if (calls[i].thread == main && std::regex_search(calls[i].line, pattern) &&
          (which.after != 0 || ++seen == which.nth)) {
        return i;
      }
    }
    return calls.size();
  };
  for (const KillPoint& each : kKillPoints) {
    if ((each.fatOnly && !disk.fat) ||
        (std::strstr(each.name, "OwnerFile") != nullptr && !ProgramUsesLinuxCalls())) {
      continue;
    }
    const std::size_t found = find(each, each.after != 0 ? from + 1 : 0);
    if (std::strcmp(each.name, point.name) == 0) {
      at = found;
      break;
    }
    if (found < calls.size()) from = found;
  }
  ASSERT_LT(at, calls.size()) << "the run made no such call: " << ReadAll(Path("strace.log"));
  int when = 0;
  for (std::size_t i = 0; i <= at; ++i) {
    when += calls[i].thread == main && calls[i].line.compare(0, std::strlen(point.call) + 1,
                                                            std::string(point.call) + "(") == 0;
  }
  EmptyFolder(Path("temp"));

  const RunResult killed = Run(UnderStrace(
      {}, trace, {std::string(point.call) + ":signal=SIGKILL:when=" + std::to_string(when)}));

  ASSERT_EQ(killed.signal, SIGKILL) << killed.output;
  const std::vector<TracedCall> made = TracedCalls(Path("strace.log"));
  std::string last;
  for (const TracedCall& call : made) {
    if (call.thread == made.front().thread) last = call.line;
  }
  EXPECT_TRUE(std::regex_search(last, std::regex(point.match))) << "killed at " << last;
  ++gFigures.killsSurvived;
  std::printf("killed before %s on %s, left: ", point.name, disk.name);
  for (const std::string& name : FolderNames(Path("temp"))) std::printf("%s ", name.c_str());
  std::printf("\n");

  const RunResult rerun = Run();
  EXPECT_EQ(rerun.status, 0) << rerun.output;
  ExpectEveryPictureCopied(sizes);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string copy = Path("temp/" + PictureStamp(static_cast<int>(i)));
    EXPECT_EQ(TimesOf(copy).modificationSeconds,
              KeptBy(disk, kFirst + static_cast<std::int64_t>(i) * 7)) << copy;
  }
  EXPECT_EQ(Strays(sizes.size()), Names{}) << "left after the rerun";

  const RunResult again = Run();
  EXPECT_EQ(again.output, Banner() + Skipped() + Skipped() + Counted(0) + Pause());
  EXPECT_EQ(Strays(sizes.size()), Names{});
}

INSTANTIATE_TEST_SUITE_P(
    Disks, KilledWhileNaming,
    ::testing::Combine(::testing::Values(kExFat, kFat), ::testing::ValuesIn(kKillPoints)),
    [](const ::testing::TestParamInfo<std::tuple<DiskKind, KillPoint>>& row) {
      return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
    });

// A claim the run takes back (its copy's rename fails: strace fails it with
// EIO) leaves the run's note naming no claim. The next run finds the note
// of a run that is gone, and must not take an empty file made under that
// name since (another run's claim) for the claim the note named: it stays,
// and the picture takes the next number.
TEST_P(TwoRunsAtOnce, AClaimTakenBackLeavesANoteThatNamesNone) {
  NEED_STRACE();
  Pictures({40000});

  const RunResult failed = Run(UnderStrace({}, "rename", {"rename:error=EIO:when=1"}));

  ASSERT_EQ(Injected("rename"), 1);
  EXPECT_EQ(failed.status, 1) << failed.output;
  ASSERT_FALSE(FolderNames(Path("temp")).empty()) << "the failed run left no note";
  MakeFile("temp/" + PictureStamp(0), "", kFirst);  // another run's claim, made since
  const RunResult rerun = Run();
  EXPECT_EQ(rerun.status, 0) << rerun.output;
  EXPECT_TRUE(Exists(Path("temp/" + PictureStamp(0))));
  EXPECT_EQ(ReadAll(Path("temp/" + PictureStamp(0))), "");
}

// Two card readers with copies of one card (or the same copy started
// twice), into one folder at once: twenty pictures of one second and one
// size, listed in other orders (the second card's names run backwards).
// Each run judges every picture against every name of the second, and
// each copy again just before its naming, so every picture ends up under
// exactly one name, whichever run put it there, and the two counts add up
// to twenty.
class OverTheSamePictures : public TwoRunsAtOnce {};

TEST_P(OverTheSamePictures, CopyEachPictureOnce) {
  const int damaged = DamagedByTwoWriters(Path("temp"));
  if (damaged != 0) {
    GTEST_SKIP() << "this disk damages the files two programs write at once (" << damaged
                 << " of 200 read back wrong, without Tolvex): two runs cannot be tried on it";
  }
  constexpr int kPictures = 20;
  MakeDir("a1");
  MakeDir("a2");
  std::map<std::string, int> ids;
  for (int id = 0; id < kPictures; ++id) {
    const std::string content = Picture(20000, 7000 + static_cast<unsigned>(id));
    ids[content] = id;
    char name[32];
    std::snprintf(name, sizeof name, "a1/PIC%03d.JPG", id);
    MakeFile(name, content, kFirst);
    std::snprintf(name, sizeof name, "a2/IMG%03d.JPG", kPictures - 1 - id);
    MakeFile(name, content, kFirst);
  }
  ASSERT_NE(ListingOrder(Path("a1")).front().substr(3), ListingOrder(Path("a2")).front().substr(3))
      << "the two cards list their pictures in the same order";
  const auto count = [](const std::string& output) {
    const std::string::size_type end = output.rfind(" files copied and renamed successfully.");
    const std::string::size_type start = output.rfind('\n', end);
    return end == std::string::npos ? -1 : std::stoi(output.substr(start + 1, end - start - 1));
  };

  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    EmptyFolder(Path("temp"));
    Child first = StartTolvex(root_, {"a1/", "temp"});
    Child second = StartTolvex(root_, {"a2/", "temp"});
    const RunResult one = FinishTolvex(&first);
    const RunResult two = FinishTolvex(&second);
    EXPECT_EQ(one.status, 0) << one.output;
    EXPECT_EQ(two.status, 0) << two.output;
    EXPECT_EQ(count(one.output) + count(two.output), kPictures) << one.output << two.output;
    std::vector<int> copies(kPictures, 0);
    for (const std::string& name : FolderNames(Path("temp"))) {
      const auto found = ids.find(ReadAll(Path("temp/" + name)));
      if (name.compare(0, 14, StampOf(kFirst)) != 0 || found == ids.end()) {
        ADD_FAILURE() << name << " holds no picture whole";
        continue;
      }
      ++copies[static_cast<std::size_t>(found->second)];
      ++gFigures.picturesChecked;
    }
    for (int id = 0; id < kPictures; ++id) {
      EXPECT_EQ(copies[static_cast<std::size_t>(id)], 1) << "picture " << id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, OverTheSamePictures, ::testing::Values(kExt4, kExFat, kFat),
                         [](const ::testing::TestParamInfo<DiskKind>& row) {
                           return std::string(row.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Disks, TwoRunsAtOnce, ::testing::Values(kExFat, kFat),
                         [](const ::testing::TestParamInfo<DiskKind>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace

namespace {

class OnEveryDisk : public TempOnDisk {
 protected:
  // Every picture has its whole copy, with its source's modification time
  // as the disk keeps it, and its access time where the disk keeps one to
  // the second and the copy has not been read since it was made.
  void ExpectCopiesWithTheirTimes(const std::vector<std::size_t>& sizes, Since since) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string copy = Path("temp/" + PictureStamp(static_cast<int>(i)));
      const std::int64_t time = kFirst + static_cast<std::int64_t>(i) * 7;
      const FileTimes times = TimesOf(copy);
      EXPECT_EQ(times.modificationSeconds, KeptBy(GetParam(), time)) << copy;
      if (!GetParam().fat && since == Since::kMade) {
        EXPECT_EQ(times.accessSeconds, time) << copy;
      }
    }
    ExpectEveryPictureCopied(sizes);
  }
};

// A run and a rerun as a user makes them: every copy whole, with its
// source's time (FAT stamps a file when it is renamed, so the copy gets its
// times again after its name), nothing else left, and the rerun skips them.
TEST_P(OnEveryDisk, ARunAndARerunKeepEveryPicturesBytesAndTime) {
  const std::vector<std::size_t> sizes = {40000, 150000, 2000, 600000, 70000};
  std::map<std::string, std::string> lines;
  for (const std::string& name : Pictures(sizes)) lines[name] = CopiedPicture(name);

  const RunResult result = Run();
  EXPECT_EQ(result.output, Banner() + InListingOrder(Path("a"), lines) + Counted(5) + Pause());
  EXPECT_EQ(result.status, 0);
  ExpectCopiesWithTheirTimes(sizes, Since::kMade);
  EXPECT_EQ(Strays(sizes.size()), Names{});

  const RunResult again = Run();
  EXPECT_EQ(again.output, Banner() + Skipped() + Skipped() + Skipped() + Skipped() + Skipped() +
                              Counted(0) + Pause());
  EXPECT_EQ(again.status, 0);
  ExpectCopiesWithTheirTimes(sizes, Since::kProbed);
}

// A copy whose time moved (fusefat stamps a file when it is renamed, and a
// run killed before it set the time again left it so) gets its source's
// time again from the rerun that finds this very picture under its name.
TEST_P(OnEveryDisk, ARerunGivesACopyWhoseTimeMovedItsSourcesTimeAgain) {
  const std::vector<std::size_t> sizes = {40000, 150000, 2000};
  Pictures(sizes);
  ASSERT_EQ(Run().status, 0);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string copy = Path("temp/" + PictureStamp(static_cast<int>(i)));
    const timespec moved[2] = {{kFirst + 86400, 0}, {kFirst + 86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), moved, 0), 0) << copy;
  }

  const RunResult again = Run();

  EXPECT_EQ(again.output, Banner() + Skipped() + Skipped() + Skipped() + Counted(0) + Pause());
  EXPECT_EQ(again.status, 0);
  ExpectCopiesWithTheirTimes(sizes, Since::kProbed);
}

// A run killed mid-batch leaves its copies in the making under temporary
// names; the next run on this machine removes them, and leaves those of
// another machine's start, and of a run that still goes, alone. On FAT the
// names are short (8.3) and say whose they are through an owner file.
TEST_P(OnEveryDisk, TheNextRunRemovesAKilledRunsTemporariesAndNoOneElses) {
  const std::string boot = BootIdDigits();
  if (boot.empty()) GTEST_SKIP() << "this system tells no boot id or pid namespace";
  const bool fat = GetParam().fat && ProgramUsesLinuxCalls();
  const std::vector<std::size_t> sizes(12, 3 << 20);
  Pictures(sizes);
  const std::string pid = std::to_string(getpid());
  // A process of this machine's that is gone: only the boot, the namespace,
  // or a line not yet written keep these names.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string digits = boot.substr(0, boot.find('-'));
  Names others;  // another machine's start's, another container's, and live runs'
  if (fat) {
    MakeFile("temp/~TVANTHR", "ffffffffffffffffffffffffffffffff-1-" + dead + "\n", kFirst);
    MakeFile("temp/~TVCNTNR", digits + "-1-" + dead + "\n", kFirst);
    // A run between its owner file's create and its line, told by the
    // process id its name holds, that lives (one that is gone is made
    // below, after the kill).
    MakeFile("temp/" + OwnerNameOf(getpid()), "", kFirst);
    MakeFile("temp/~TVLIVNG", boot + "-" + pid + "\n", kFirst);
    others = {"~TVANTHR", "~TVANTHR.000", "~TVCNTNR", "~TVCNTNR.000", OwnerNameOf(getpid()),
              OwnerNameOf(getpid()) + ".000", "~TVLIVNG", "~TVLIVNG.000", "~TVLIVNG.CLM"};
  } else {
    others = {".tolvex-ffffffffffffffffffffffffffffffff-1-" + dead + "-0",
              ".tolvex-" + digits + "-1-" + dead + "-0", ".tolvex-" + boot + "-" + pid + "-0"};
  }
  for (const std::string& name : others) {
    if (name.size() != 8) MakeFile("temp/" + name, "another run's", kFirst);
  }

  Child child = StartTolvex(root_, {"a/", "temp"});
  const std::string seen = ReadOutputUntil(&child, "writing ", 4);
  SignalTolvex(child, SIGKILL);
  const int killedPid = child.pid;
  const RunResult killed = FinishTolvex(&child, seen);
  ASSERT_EQ(killed.signal, SIGKILL);
  ++gFigures.killsSurvived;
  Names left;
  for (const std::string& name : Strays(sizes.size())) {
    if (std::find(others.begin(), others.end(), name) == others.end()) left.push_back(name);
  }
  ASSERT_FALSE(left.empty()) << "the kill left no copy in the making";
  std::size_t owners = 0;
  for (const std::string& name : left) {
    if (fat) {
      // "~TV" and five letters or digits, the owner file; with ".NNN", a copy
      EXPECT_EQ(name.compare(0, 3, "~TV"), 0) << name;
      EXPECT_TRUE(name.size() == 8 || (name.size() == 12 && name[8] == '.')) << name;
      if (name.size() == 8) {
        ++owners;
        EXPECT_EQ(ReadAll(Path("temp/" + name)), boot + "-" + std::to_string(killedPid) + "\n");
      }
    } else {
      EXPECT_EQ(name.compare(0, 9 + boot.size(), ".tolvex-" + boot + "-"), 0) << name;
    }
  }
  EXPECT_EQ(owners, fat ? 1u : 0u) << "the killed run's owner file";
  if (fat) {
    // A run killed between its owner file's create and its line: its
    // owner file goes with its copy in the making.
    MakeFile("temp/" + OwnerNameOf(gone), "", kFirst);
    MakeFile("temp/" + OwnerNameOf(gone) + ".000", "a killed run's", kFirst);
  }

  const RunResult rerun = Run();
  EXPECT_EQ(rerun.status, 0) << rerun.output;
  ExpectEveryPictureCopied(sizes);
  Names strays = Strays(sizes.size());
  std::sort(others.begin(), others.end());
  std::sort(strays.begin(), strays.end());
  EXPECT_EQ(strays, others);
}

// A copy in the making whose stream cannot be made (strace fails the fcntl
// of its fdopen, the run's second F_GETFL: the first is the source's) goes
// with it.
TEST_P(OnEveryDisk, ACopyInTheMakingWhoseStreamCannotBeMadeIsRemoved) {
  NEED_STRACE();
  Pictures({40000});
  // The run's fcntl calls come in the same order each run: found in a run
  // that only traces, failed in the next.
  Run(UnderStrace({}, "fcntl", {}));
  int copys = 0;
  {
    std::ifstream log(Path("strace.log"));
    int calls = 0;
    int streams = 0;
    for (std::string line; std::getline(log, line) && copys == 0;) {
      if (line.find("fcntl(") == std::string::npos) continue;
      ++calls;
      if (line.find("F_GETFL") != std::string::npos && ++streams == 2) copys = calls;
    }
  }
  ASSERT_GT(copys, 0) << "the run made no second stream";
  EmptyFolder(Path("temp"));
  const RunResult result =
      Run(UnderStrace({}, "fcntl", {"fcntl:error=EIO:when=" + std::to_string(copys)}));
  EXPECT_EQ(Injected("fcntl"), 1);
  EXPECT_EQ(result.output, Banner() + Lines({"reading a/PIC000.JPG"}) +
                               DestinationReport("temp/" + PictureStamp(0), DiskError()) +
                               Pause());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
}

// A video larger than FAT holds (4.5 GiB; fusefat holds 2 GiB less a byte)
// is never begun: the run ends at it with a report that names it, once the
// copies before it have their names.
class TooLargeFor : public OnEveryDisk {};

TEST_P(TooLargeFor, AFileEndsTheRunBeforeAnyByteWithItsOwnReport) {
  if (!ProgramUsesLinuxCalls()) GTEST_SKIP() << "this build cannot tell FAT (TOLVEX_LINUX_CALLS=OFF)";
  MakeFile("a/PIC000.JPG", Picture(40000, 0), kFirst);
  MakeSparseFile("a/PIC001.JPG", 4608LL << 20, 1, kFirst + 7);
  std::string expected = Banner();
  bool before = false;
  for (const std::string& name : ListingOrder(Path("a"))) {
    if (name == "PIC001.JPG") break;
    expected += CopiedPicture(name);
    before = true;
  }
  const long long free = FreeBytes(Path("temp"));

  const RunResult result = Run();

  EXPECT_EQ(result.output, expected + TooLargeReport("a/PIC001.JPG") + Pause());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ExpectOnlyWholeCopies({40000, 0}), before ? 1 : 0);
  EXPECT_EQ(Strays(2), Names{});
  EXPECT_GE(FreeBytes(Path("temp")), free - (1 << 20));  // nothing of it written
}

// fusefat stamps a file when it is renamed: the copy named by the rename
// over its claim gets its times again, and they are flushed before it
// counts. strace shows the rename, then the times set on the copy, and
// the copy's flush next, before it is closed (after it, only the folder's
// flush would come, which is not the copy's).
class ARenameThatMovesTheTime : public OnEveryDisk {};

TEST_P(ARenameThatMovesTheTime, IsMendedAndTheMendFlushedBeforeTheCopyCounts) {
  NEED_STRACE();
  if (!ProgramUsesLinuxCalls()) GTEST_SKIP() << "the portable build names copies by link() there";
  Pictures({40000});

  const RunResult result =
      Run(UnderStrace({}, "rename,utimensat,fsync,fdatasync,close,openat", {}));

  EXPECT_EQ(result.status, 0) << result.output;
  std::ifstream log(Path("strace.log"));
  bool renamed = false;
  bool setAgain = false;
  bool flushedAfter = false;
  std::string after;  // the call after the times were set again
  for (std::string line; std::getline(log, line);) {
    const std::string::size_type call = line.find_first_not_of("0123456789 ");
    if (call == std::string::npos) continue;
    if (line.compare(call, 7, "rename(") == 0) {
      renamed = true;
    } else if (renamed && !setAgain && line.compare(call, 10, "utimensat(") == 0) {
      setAgain = true;
    } else if (setAgain && after.empty()) {
      after = line.substr(call);
      flushedAfter = after.compare(0, 6, "fsync(") == 0;
    }
  }
  EXPECT_TRUE(renamed) << "strace saw no rename over the claim";
  EXPECT_TRUE(setAgain) << "the rename's time was not mended";
  EXPECT_TRUE(flushedAfter) << "the mended times were not flushed; next: " << after;
  ExpectCopiesWithTheirTimes({40000}, Since::kMade);
}

INSTANTIATE_TEST_SUITE_P(Disks, ARenameThatMovesTheTime, ::testing::Values(kFat),
                         [](const ::testing::TestParamInfo<DiskKind>& row) {
                           return std::string(row.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Disks, OnEveryDisk, ::testing::Values(kExFat, kFat, kNtfs, kSshfs),
                         [](const ::testing::TestParamInfo<DiskKind>& row) {
                           return std::string(row.param.name);
                         });
// Only FAT holds less than any picture may be.
INSTANTIATE_TEST_SUITE_P(Disks, TooLargeFor, ::testing::Values(kFat),
                         [](const ::testing::TestParamInfo<DiskKind>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
