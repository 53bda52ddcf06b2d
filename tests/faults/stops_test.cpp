// The run stopped at its first, second or third "writing " line (or
// "reading " line: a large copy is written while it is read), `runs` times
// over. A kill leaves only whole copies under time-stamp names. A stop
// (SIGINT, SIGTERM, SIGHUP: Ctrl+C, a kill, a closed terminal) is a clean
// one: no new picture is started, the copy being written is discarded, the
// copies written before it get their names, no temporary file stays, and
// the run ends with its report and status 1. Then a run to the end copies
// every picture whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "faults_fixture.h"

namespace {

struct Stop {
  const char* name;
  int signal;
  int runs;
  std::vector<std::size_t> sizes;
  const char* line = "writing ";  // the line the signal comes at
};

inline void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

// name, the signal, how many times, picture sizes (, the line it comes at)
const Stop kStops[] = {
    {"KilledADozenTimes", SIGKILL, 12, std::vector<std::size_t>(24, 4 << 20)},
    {"KilledInALargeCopy", SIGKILL, 1, {64 << 20}},
    {"KilledWhileALargeCopyIsWritten", SIGKILL, 2, {256 << 20, 4 << 20}, "reading "},
    {"Interrupted", SIGINT, 3, std::vector<std::size_t>(24, 4 << 20)},
    {"InterruptedWhileALargeCopyIsWritten", SIGINT, 1, {256 << 20, 4 << 20}, "reading "},
    {"Terminated", SIGTERM, 3, std::vector<std::size_t>(24, 4 << 20)},
    {"HungUp", SIGHUP, 3, std::vector<std::size_t>(24, 4 << 20)},
};

class Stops : public Faults, public ::testing::WithParamInterface<std::tuple<Mechanism, Stop>> {
 protected:
  void SetUp() override {
    Faults::SetUp();
    if (!std::get<0>(GetParam()).trace.empty()) NEED_STRACE();
  }

  // Whether the program can catch the signal. Wine ends a Windows program
  // on SIGTERM and SIGHUP itself; SIGINT it passes on as Ctrl+C.
  static bool Caught(int signal) {
    return signal != SIGKILL && (signal == SIGINT || !TargetIsWindows());
  }

  // The run stopped cleanly, with `before` in temp when it started: its
  // whole transcript, its status, the copies it named and no temporary.
  void ExpectACleanStop(const RunResult& stopped, const std::set<std::string>& before,
                        const std::vector<std::size_t>& sizes) {
    EXPECT_EQ(stopped.signal, 0);
    EXPECT_EQ(stopped.status, 1);
    const std::string mark = "Stopped at file " + Shown("a/");
    const std::string::size_type at = stopped.output.find(mark);
    ASSERT_NE(at, std::string::npos) << stopped.output;
    const std::string::size_type from = at + mark.size();
    std::string atFile = stopped.output.substr(from, stopped.output.find('\n', from) - from);
    if (!atFile.empty() && atFile.back() == '\r') atFile.pop_back();
    const Names order = ListingOrder(Path("a"));
    const auto stop = std::find(order.begin(), order.end(), atFile);
    ASSERT_NE(stop, order.end()) << stopped.output;
    std::string lines = Banner();
    std::set<std::string> expected = before;
    for (auto name = order.begin(); name != stop; ++name) {
      const std::string stamp = PictureStamp(IndexOf(*name));
      lines += before.count(stamp) != 0 ? Skipped() : CopiedPicture(*name);
      expected.insert(stamp);
    }
    // Stopped before the picture was taken up, or while it was read and
    // written: no "writing" line then.
    const std::string end = StopReport("a/" + atFile) + Pause();
    const std::string reading = Lines({"reading " + Shown("a/" + atFile)});
    if (stopped.output != OnScreen(lines + end)) {
      EXPECT_EQ(stopped.output, OnScreen(lines + reading + end));
    }
    const Names found = FolderNames(Path("temp"));
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected)
        << "not every copy written before the stop has its name, or a temporary stayed";
    EXPECT_EQ(ExpectOnlyWholeCopies(sizes), static_cast<int>(expected.size()));
  }
};

TEST_P(Stops, MidCopyLeaveOnlyWholeCopiesAndEveryPictureEndsUpWhole) {
  const Mechanism& mechanism = std::get<0>(GetParam());
  const Stop& stop = std::get<1>(GetParam());
  const Names names = Pictures(stop.sizes);
  // A large copy is stopped while it is written: at its own "reading" line.
  const bool whileWritten = std::string(stop.line) == "reading ";
  const std::string large =
      names[static_cast<std::size_t>(std::max_element(stop.sizes.begin(), stop.sizes.end()) -
                                     stop.sizes.begin())];
  const std::string line = whileWritten ? "reading " + Shown("a/" + large) : stop.line;
  for (int run = 0; run < stop.runs; ++run) {
    const Names made = FolderNames(Path("temp"));
    Child child = StartTolvex(root_, {Shown("a/"), Shown("temp")}, CopyingAs(mechanism));
    const std::string seen = ReadOutputUntil(&child, line, whileWritten ? 1 : run % 3 + 1);
    SignalTolvex(child, stop.signal);
    const RunResult stopped = FinishTolvex(&child, seen);
    ASSERT_NE(seen.find(line), std::string::npos) << seen;
    if (Caught(stop.signal)) {
      if (whileWritten) {
        // The copy being written is discarded, not finished: the stop is at
        // its picture.
        EXPECT_NE(stopped.output.find("Stopped at file " + Shown("a/" + large)), std::string::npos)
            << stopped.output;
      }
      ExpectACleanStop(stopped, std::set<std::string>(made.begin(), made.end()), stop.sizes);
    } else {
      if (stopped.signal == stop.signal || stopped.status > 128) ++gFigures.killsSurvived;
      ExpectOnlyWholeCopies(stop.sizes);
    }
  }
  EXPECT_EQ(Run(CopyingAs(mechanism)).status, 0);
  ExpectEveryPictureCopied(stop.sizes);
}

INSTANTIATE_TEST_SUITE_P(Campaign, Stops,
                         ::testing::Combine(::testing::ValuesIn(kMechanisms),
                                            ::testing::ValuesIn(kStops)),
                         MechanismAndRow<Stop>);

// A second Ctrl+C ends the program at once, even while the first one's
// clean stop waits for the disk: strace holds the flushes back (syncfs on
// Linux; fsync in the build without Linux's own calls, and FlushFileBuffers,
// an fsync under Wine, for the Windows program).
TEST_F(Faults, ASecondInterruptEndsTheProgramAtOnce) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::size_t> sizes(8, 1 << 20);
  Pictures(sizes);
  const std::string flush = ProgramUsesLinuxCalls() ? "syncfs" : "fsync";
  Child child = StartTolvex(root_, {Shown("a/"), Shown("temp")},
                            UnderStrace({}, flush, {flush + ":delay_enter=3000000"}));
  const std::string seen = ReadOutputUntil(&child, "writing ");
  SignalTolvex(child, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // in a held flush
  SignalTolvex(child, SIGINT);
  const RunResult result = FinishTolvex(&child, seen);

  if (TargetIsWindows()) {
    // STATUS_CONTROL_C_EXIT, 0xC000013A, of which Wine keeps the low byte.
    EXPECT_EQ(result.status, 0x3A) << result.output;
  } else {
    EXPECT_EQ(result.signal, SIGINT) << "status " << result.status << ":\n" << result.output;
  }
  EXPECT_EQ(result.output.find("Stopped at file"), std::string::npos) << result.output;
  EXPECT_GT(CalledIn(Path("strace.log"), flush), 0) << "no flush was held back";
}

// A stopped run still makes the names it gave durable: the folder's flush
// comes before the report. strace fails that flush (the copies' own is the
// file system's, syncfs), and the destination report tells it, in place of
// the stop's.
TEST_F(Faults, AStoppedRunFlushesTheNamesItGaveBeforeItsReport) {
  NEED_STRACE();
  NEED_LINUX_CALLS("syncfs");
  const std::vector<std::size_t> sizes(8, 1 << 20);
  Pictures(sizes);
  Child child = StartTolvex(root_, {"a/", "temp"},
                            UnderStrace({}, "syncfs,fsync", {"fsync:error=EIO"}));
  const std::string seen = ReadOutputUntil(&child, "writing ", 3);
  SignalTolvex(child, SIGINT);
  const RunResult result = FinishTolvex(&child, seen);
  ASSERT_GT(Injected("fsync"), 0) << "the folder was never flushed";
  EXPECT_NE(result.output.find(DestinationReport("temp/", "Input/output error") + Pause()),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Stopped at file"), std::string::npos) << result.output;
  EXPECT_EQ(result.status, 1);
}

// A stop is seen within a piece's read wherever the run reads for a name,
// not only once a comparison ends. Three long readings of a 16 MiB file at
// a card reader's pace (strace holds each read of the file back 0.1 s: the
// whole file takes about 26 s), each Ctrl+C'ed 1.5 s in: a rerun that
// compares the picture with its copy byte for byte; a picture read to its
// end for the digest of its content, as one of its second and size is
// waiting under its name; and a file under a name read to its end for its
// digest. The run ends with the stop report, status 1, within seconds, and
// nothing new stands in temp but the copies made before.
constexpr std::size_t kLongFile = std::size_t{16} << 20;
constexpr std::size_t kOnePiece = std::size_t{64} << 10;

class LongComparison : public Faults {
 protected:
  // The bytes of a 16 MiB picture of kFirst, with a byte after its first
  // piece changed at `at` when it is not 0.
  static std::string Version(std::size_t at) {
    std::string bytes = Picture(kLongFile, 5);
    if (at != 0) bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
  }

  // Runs the program with the reads of `slowed` held back, stops it 1.5 s
  // after its output holds `after`, and checks the stop at `stoppedAt`
  // (under a/) came soon, after `before`, while `slowed` was still read.
  void ExpectAStopWithinTheReading(const std::string& slowed, const std::string& after,
                                   const std::string& before, const std::string& stoppedAt) {
    if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
    RunOptions options;
    options.under = Strace({Path(slowed)}, "read,pread64", {"read,pread64:delay_exit=100000"},
                           Path("strace.log"));
    options.under.insert(options.under.begin() + 1, "--seccomp-bpf");  // Wine's other calls
    Child child = StartTolvex(root_, {Shown("a/"), Shown("temp")}, options);
    const std::string seen = ReadOutputUntil(&child, after);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    SignalTolvex(child, SIGINT);
    const auto signalled = std::chrono::steady_clock::now();
    const RunResult stopped = FinishTolvex(&child, seen);
    const auto took = std::chrono::steady_clock::now() - signalled;

    EXPECT_EQ(stopped.output, OnScreen(Banner() + before + StopReport("a/" + stoppedAt) + Pause()));
    EXPECT_EQ(stopped.status, 1);
    EXPECT_LT(took, std::chrono::seconds(8)) << "the stop waited for the reading's end";
    const int reads =
        CalledIn(Path("strace.log"), "read") + CalledIn(Path("strace.log"), "pread64");
    EXPECT_GE(reads, 4) << "the stop came before " << slowed << " was read";
    EXPECT_LT(reads, static_cast<int>(kLongFile / kOnePiece / 2)) << slowed << " was read on";
  }
};

TEST_F(LongComparison, ARerunComparingAPictureWithItsCopyStopsWithinAPiece) {
  MakeFile("a/PIC000.JPG", Version(0), kFirst);
  MakeFile("temp/" + PictureStamp(0), Version(0), kFirst);

  ExpectAStopWithinTheReading("a/PIC000.JPG", OnScreen(Banner()), "", "PIC000.JPG");
  EXPECT_EQ(FolderNames(Path("temp")), Names{PictureStamp(0)});
  EXPECT_TRUE(SameBytes(Path("temp/" + PictureStamp(0)), Path("a/PIC000.JPG")));
}

TEST_F(LongComparison, APictureReadForItsContentsDigestStopsWithinAPiece) {
  // Two pictures of one second and size, apart only in their last byte:
  // the second one listed is read to its end to be told from the first's
  // copy.
  MakeFile("a/PIC000.JPG", Version(0), kFirst);
  MakeFile("a/PIC001.JPG", Version(kLongFile - 1), kFirst);
  const Names order = ListingOrder(Path("a"));

  ExpectAStopWithinTheReading("a/" + order[1], "writing ",
                              Copied(order[0], PictureStamp(0)), order[1]);
  EXPECT_EQ(FolderNames(Path("temp")), Names{PictureStamp(0)});
  EXPECT_TRUE(SameBytes(Path("temp/" + PictureStamp(0)), Path("a/" + order[0])));
}

TEST_F(LongComparison, AFileUnderANameReadForItsContentsDigestStopsWithinAPiece) {
  // Another picture under the second's name, apart from the two of the
  // card in their second piece: the first one listed finds it another
  // picture there and is written for the next number; the second is read
  // to its end, and so is that file, to be told apart. The stop ends that
  // reading; the copy waiting would need the same reading for its name
  // (its second's names are judged again before it is named), so it goes
  // unnamed too: both pictures are still on the card, and the report names
  // the first of them in the listing, as every report does the first file
  // that ended the run.
  const std::string name = PictureStamp(0);
  const std::string next = StampOf(kFirst) + "-1.jpg";
  MakeFile("temp/" + name, Version(kOnePiece + 30), kFirst);
  MakeFile("a/PIC000.JPG", Version(kOnePiece + 10), kFirst);
  MakeFile("a/PIC001.JPG", Version(kOnePiece + 20), kFirst);
  const Names order = ListingOrder(Path("a"));

  ExpectAStopWithinTheReading("temp/" + name, "writing ", Copied(order[0], next), order[0]);
  EXPECT_EQ(FolderNames(Path("temp")), Names{name});
}

}  // namespace
