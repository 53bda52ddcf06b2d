// A copy whose flush to the disk fails could not be written in full: it
// gets no name, and the run ends with the destination report once the
// copies that did reach the disk have their names. Linux flushes the whole
// file system once and checks each copy; where that flush fails, each copy
// is flushed on its own. Windows flushes each copy (FlushFileBuffers, an
// fsync under Wine, where strace reaches it). A rerun flushes what its skips
// relied on in the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "faults_fixture.h"

namespace {

struct FlushFault {
  const char* name;
  bool windows;  // a fault of the Windows program's flushes, not Linux's
  std::vector<std::string> injections;
  const char* call;  // the call the fault is injected into
  int failing;       // the copy, in listing order, that gets the report; -1 for none
  bool everyCopy;    // every copy's flush fails, not only that one's
};

// What the rows are for: one flush of the file system for all, as Linux
// does it; each copy flushed on its own, as Windows and the portable POSIX
// layer do; or either.
bool ForThisProgram(const FlushFault& fault) {
  const bool oneForAll = ProgramUsesLinuxCalls();
  if (fault.windows) return !oneForAll;
  return !TargetIsWindows() && (oneForAll || fault.call == std::string("fsync"));
}

inline void PrintTo(const FlushFault& fault, std::ostream* out) { *out << fault.name; }

// name, whose fault, faults injected, into which call, the copy reported,
// whether every copy fails
const FlushFault kFlushFaults[] = {
    {"TheFileSystemsFlushButNoCopysOwn", false, {"syncfs:error=EIO"}, "syncfs", -1, false},
    {"EveryFlush", false, {"syncfs:error=EIO", "fsync:error=EIO"}, "fsync", 0, true},
    {"TheSecondCopysWriteBack",
     false,
     {"sync_file_range:error=EIO:when=2"},
     "sync_file_range",
     1,
     false},
    // Each copy flushed on its own: Windows (an fsync under Wine), and the
    // POSIX layer without Linux's own calls.
    {"EveryFlushOnWindows", true, {"fsync:error=EIO"}, "fsync", 0, true},
    {"TheSecondCopysFlushOnWindows", true, {"fsync:error=EIO:when=2"}, "fsync", 1, false},
};

class FlushFaults : public Faults, public ::testing::WithParamInterface<FlushFault> {};

TEST_P(FlushFaults, ACopyWhoseFlushFailsGetsNoNameAndEndsTheRun) {
  const FlushFault& fault = GetParam();
  if (!ForThisProgram(fault)) {
    GTEST_SKIP() << "a fault of the flush " << (fault.windows ? "of each copy on its own" : "of the whole file system")
                 << ", which this program does not make";
  }
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::size_t> sizes = {40000, 50000, 60000};
  Pictures(sizes);
  const Names order = ListingOrder(Path("a"));
  Names named;  // the copies that keep their names
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!fault.everyCopy && static_cast<int>(i) != fault.failing) {
      named.push_back(PictureStamp(IndexOf(order[i])));
    }
  }

  const RunResult result = Run(UnderStrace({}, "syncfs,fsync,sync_file_range", fault.injections));

  ASSERT_GT(Injected(fault.call), 0) << "no fault was injected into " << fault.call;
  std::string expected = Banner();
  for (const std::string& name : order) expected += CopiedPicture(name);
  expected +=
      fault.failing < 0
          ? Counted(3)
          : DestinationReport(
                "temp/" + PictureStamp(IndexOf(order[static_cast<std::size_t>(fault.failing)])),
                DiskError());
  EXPECT_EQ(result.output, OnScreen(expected + Pause()));
  EXPECT_EQ(result.status, fault.failing < 0 ? 0 : 1);
  if (fault.failing < 0) {
    // The file system's flush failed, so each copy was flushed on its own.
    EXPECT_GE(CalledIn(Path("strace.log"), "fsync"), static_cast<int>(sizes.size()));
  }
  Names found = FolderNames(Path("temp"));
  std::sort(found.begin(), found.end());
  std::sort(named.begin(), named.end());
  EXPECT_EQ(found, named);
  ExpectOnlyWholeCopies(sizes);

  EXPECT_EQ(Run().status, 0);
  ExpectEveryPictureCopied(sizes);
}

INSTANTIATE_TEST_SUITE_P(Campaign, FlushFaults, ::testing::ValuesIn(kFlushFaults),
                         ParamName<FlushFault>);

// A rerun that finds every picture there already relies on the files under
// their names, which may be in memory alone (an earlier run killed before
// its last flush, or another program's copies, as here): they and their
// names are flushed before the count, and a failure there is the
// destination report.
struct RerunFlush {
  const char* name;
  bool windows;  // a fault of the Windows program's flushes, not Linux's
  bool syncfs;   // the row needs the file system's one flush, syncfs, which the
                 // build without Linux's own calls never makes
  std::vector<std::string> injections;
  const char* call;       // the call the fault is injected into
  const char* reported;   // the path of the destination report; none: the count
};

inline void PrintTo(const RerunFlush& fault, std::ostream* out) { *out << fault.name; }

// name, whose fault, whether it needs syncfs, faults injected, into which
// call, the path reported ("" for none; "first" for the first picture's copy
// in listing order)
const RerunFlush kRerunFlushes[] = {
    {"TheFileSystemsFlushButNoFilesOwn", false, true, {"syncfs:error=EIO"}, "syncfs", ""},
    {"EveryFlush", false, false, {"syncfs:error=EIO", "fsync:error=EIO"}, "fsync", "first"},
    {"TheFoldersFlush", false, true, {"fsync:error=EIO"}, "fsync", "temp/"},
    {"EveryFlushOnWindows", true, false, {"fsync:error=EIO"}, "fsync", "first"},
};

class RerunFlushFaults : public Faults, public ::testing::WithParamInterface<RerunFlush> {};

TEST_P(RerunFlushFaults, ARerunThatSkipsEveryPictureFlushesWhatItFoundBeforeTheCount) {
  const RerunFlush& fault = GetParam();
  if (fault.windows != TargetIsWindows()) {
    GTEST_SKIP() << "a fault of the " << (fault.windows ? "Windows" : "Linux") << " program";
  }
  if (fault.syncfs && !ProgramUsesLinuxCalls()) {
    GTEST_SKIP() << "the build without Linux's own calls flushes each file on its own, never "
                    "the file system at once";
  }
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::size_t> sizes = {40000, 50000, 60000};
  Pictures(sizes);
  for (std::size_t i = 0; i < sizes.size(); ++i) {  // another program's copies
    MakeFile("temp/" + PictureStamp(static_cast<int>(i)),
             Picture(sizes[i], static_cast<unsigned>(i)), kFirst + static_cast<int>(i) * 7);
  }
  const Names order = ListingOrder(Path("a"));

  const RunResult result = Run(UnderStrace({}, "syncfs,fsync", fault.injections));

  ASSERT_GT(Injected(fault.call), 0) << "no fault was injected into " << fault.call;
  std::string expected = Banner();
  for (std::size_t i = 0; i < order.size(); ++i) expected += Skipped();
  const std::string reported = std::string(fault.reported) == "first"
                                   ? "temp/" + PictureStamp(IndexOf(order.front()))
                                   : fault.reported;
  expected += reported.empty() ? Counted(0) : DestinationReport(reported, DiskError());
  EXPECT_EQ(result.output, OnScreen(expected + Pause()));
  EXPECT_EQ(result.status, reported.empty() ? 0 : 1);
  if (!TargetIsWindows() && reported.empty()) {
    // The file system's flush failed, so each file was flushed on its own,
    // and then the folder.
    EXPECT_GE(CalledIn(Path("strace.log"), "fsync"), static_cast<int>(sizes.size()) + 1);
  }
  EXPECT_EQ(FolderNames(Path("temp")).size(), sizes.size());
  ExpectOnlyWholeCopies(sizes);
}

INSTANTIATE_TEST_SUITE_P(Campaign, RerunFlushFaults, ::testing::ValuesIn(kRerunFlushes),
                         ParamName<RerunFlush>);

// Where a copy whose flush fails meets another end of the run after it, the
// copy comes first in the listing, and so does its report: the destination
// report names it, whatever ended the run at the picture after it. strace
// fails every flush; the seam ends the run at the second picture.
struct LaterEnd {
  const char* name;
  const char* fault;  // the seam's, which ends the run after the first copy
};

const LaterEnd kLaterEnds[] = {
    {"TooLarge", "WriteToCopy 2 toolarge"},
    {"NoHandle", "OpenForReading 2 nohandles"},
    {"Stop", "StopAsked 3"},  // before the second picture, after the first one's piece
    {"ListingFails", "ListNext 1 failed"},
};

class EndsMeet : public Faults, public ::testing::WithParamInterface<LaterEnd> {};

TEST_P(EndsMeet, ACopyWhoseFlushFailsIsReportedBeforeWhatEndedTheRunAfterIt) {
  const std::string seamed = SeamedProgram();
  if (!Exists(seamed)) GTEST_SKIP() << seamed << ", the test build with the fault seam, is missing";
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::size_t> sizes = {40000, 50000, 60000};
  Pictures(sizes);
  const Names order = ListingOrder(Path("a"));
  RunOptions options = UnderStrace({}, "syncfs,fsync", {"syncfs:error=EIO", "fsync:error=EIO"});
  options.program = seamed;
  options.environment = {std::string("TOLVEX_FAULT=") + GetParam().fault,
                         "TOLVEX_FAULT_MET=fault-met"};

  const RunResult result = Run(options);

  ASSERT_TRUE(Exists(Path("fault-met"))) << "the seam never met " << GetParam().fault;
  ASSERT_GT(Injected("fsync") + Injected("syncfs"), 0) << "no flush was failed";
  const std::string report =
      OnScreen(DestinationReport("temp/" + PictureStamp(IndexOf(order[0])), DiskError()) + Pause());
  ASSERT_GE(result.output.size(), report.size()) << result.output;
  EXPECT_EQ(result.output.substr(result.output.size() - report.size()), report) << result.output;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ExpectOnlyWholeCopies(sizes), 0);
}

INSTANTIATE_TEST_SUITE_P(Campaign, EndsMeet, ::testing::ValuesIn(kLaterEnds),
                         ParamName<LaterEnd>);

}  // namespace
