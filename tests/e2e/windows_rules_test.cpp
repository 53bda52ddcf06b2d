// The Windows program as Windows holds it to rules that Wine does not:
// every copy read back past the system's memory by the rules of such
// reads, on volumes of every sector size, and a volume that cannot be read
// so leaving its copies unverified; run on the test build, whose checking
// layer (tests/seam/windows_rules.h) fails each call that breaks a rule
// and notes each unbuffered read. And a FAT copy's time that Windows
// rounded up, which is its source's time as FAT keeps it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Names = std::vector<std::string>;

const std::int64_t kMtime = UtcTime(1998, 7, 14, 9, 5, 32);

// One unbuffered read the checking layer let through.
struct Read {
  std::uint64_t offset;
  std::uint64_t length;
};

bool operator==(const Read& a, const Read& b) {
  return a.offset == b.offset && a.length == b.length;
}

inline void PrintTo(const Read& read, std::ostream* out) {
  *out << "{" << read.offset << ", " << read.length << "}";
}

// What the checking layer noted of a run: the unbuffered reads of each
// file, by its size, and its refusals.
struct Noted {
  std::map<std::uint64_t, std::vector<Read>> reads;
  std::uint64_t sector = 0;
  std::vector<std::string> refused;
};

Noted ReadNotes(const std::string& log) {
  Noted noted;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "read") {
      Read read{};
      std::uint64_t size = 0;
      words >> read.offset >> read.length >> size >> noted.sector;
      noted.reads[size].push_back(read);
    } else if (what == "refused") {
      noted.refused.push_back(line);
    }
  }
  return noted;
}

// The reads that the rules allow a copy of `size` bytes, read back for the
// length it was written with: from its start, the read-back's room (a MiB)
// at a time, the last rounded up to a whole number of `unit`, none at or
// past its end.
std::vector<Read> ReadsByTheRules(std::uint64_t size, std::uint64_t unit) {
  const std::uint64_t room = std::uint64_t{1} << 20;
  const std::uint64_t piece = room > unit ? room : unit;
  std::vector<Read> reads;
  for (std::uint64_t at = 0; at < size; at += piece) {
    const std::uint64_t left = size - at;
    reads.push_back({at, left >= piece ? piece : (left + unit - 1) / unit * unit});
  }
  return reads;
}

class WindowsRules : public TolvexTest {
 protected:
  void SetUp() override {
    if (!TargetIsWindows()) GTEST_SKIP() << "Windows only";
    TolvexTest::SetUp();
    checked_ = SeamedProgram();
    if (!Exists(checked_)) GTEST_SKIP() << checked_ << ", the Windows test build, is missing";
  }

  // The run on the test build, on a volume that the checking layer shows
  // as `volume` (TOLVEX_VOLUME; empty: as Wine has it), the layer's notes
  // in rules.log.
  RunResult RunChecked(const std::string& volume) const {
    RunOptions options;
    options.program = checked_;
    options.environment = {"TOLVEX_RULES_LOG=rules.log"};
    if (!volume.empty()) options.environment.push_back("TOLVEX_VOLUME=" + volume);
    return Run(options);
  }

  std::string checked_;
};

struct Volume {
  const char* name;
  const char* volume;     // TOLVEX_VOLUME
  std::uint64_t sector;   // what the layer checks each read against
  std::uint64_t unit;     // what each read keeps: the sector, and 4096 at least
};

inline void PrintTo(const Volume& row, std::ostream* out) { *out << row.name; }

class WindowsSectors : public WindowsRules, public ::testing::WithParamInterface<Volume> {};

// A read that started at the copy's unaligned end, or asked an unaligned
// length, is one that Windows may refuse with ERROR_INVALID_PARAMETER,
// failing every copy that is not a whole number of sectors long. Every
// copy is read back from its start in pieces that keep the sector, the
// last rounded up past its end, and no read starts at or past it.
TEST_P(WindowsSectors, EveryCopyIsReadBackInReadsThatKeepTheSector) {
  const Volume& row = GetParam();
  const std::uint64_t sizes[] = {1, 4095, 4096, 4097, 8192, 65535, 65536, 65537, 200000,
                                  (1 << 20) + 1, (3 << 20) - 1};
  std::map<std::string, std::string> lines;
  std::int64_t time = kMtime;
  for (const std::uint64_t size : sizes) {
    const std::string name = "p" + std::to_string(size) + ".jpg";
    MakeFile("a/" + name, Picture(static_cast<std::size_t>(size), static_cast<unsigned>(size)),
             time);
    lines[name] = Copied(name, StampOf(time) + ".jpg");
    time += 2;
  }

  const RunResult result = RunChecked(row.volume);

  EXPECT_EQ(result.output, OnScreen(Banner() + InListingOrder(Path("a"), lines) +
                                    Counted(static_cast<int>(lines.size())) + Pause()));
  EXPECT_EQ(result.status, 0) << result.errors;
  const Noted noted = ReadNotes(Path("rules.log"));
  EXPECT_EQ(noted.refused, Names{});
  EXPECT_EQ(noted.sector, row.sector) << "the checking layer was not in the way of the reads";
  time = kMtime;
  for (const std::uint64_t size : sizes) {
    const auto reads = noted.reads.find(size);
    EXPECT_EQ(reads != noted.reads.end() ? reads->second : std::vector<Read>{},
              ReadsByTheRules(size, row.unit))
        << "a copy of " << size << " bytes";
    ExpectCopy(Path("temp/" + StampOf(time) + ".jpg"),
               Picture(static_cast<std::size_t>(size), static_cast<unsigned>(size)), time);
    time += 2;
  }
}

// name, TOLVEX_VOLUME, the sector checked, the unit of each read
const Volume kVolumes[] = {
    {"AsWineHasIt", "", 512, 4096},          // 512-byte sectors, read in 4096
    {"FourKilobyteSectors", "sector=4096", 4096, 4096},
    {"EightKilobyteSectors", "sector=8192", 8192, 8192},
    {"SixtyFourKilobyteSectors", "sector=65536", 65536, 65536},
    // before Windows 8, the volume's own answer (GetDiskFreeSpaceW)
    {"EightKilobyteSectorsBeforeWindows8", "sector=8192,old", 8192, 8192},
};

INSTANTIATE_TEST_SUITE_P(Windows, WindowsSectors, ::testing::ValuesIn(kVolumes),
                         ParamName<Volume>);

// A picture of 100 MB, one byte past a whole sector: 1,600 pieces, the last
// of one sector.
TEST_F(WindowsRules, ALargeCopyIsReadBackInReadsThatKeepTheSector) {
  const std::uint64_t size = (std::uint64_t{100} << 20) + 1;
  const std::string picture = Picture(static_cast<std::size_t>(size), 7);
  MakeFile("a/PIC001.JPG", picture, kMtime);

  const RunResult result = RunChecked("");

  EXPECT_EQ(result.output, OnScreen(Banner() + Copied("PIC001.JPG", StampOf(kMtime) + ".jpg") +
                                    Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0) << result.errors;
  const Noted noted = ReadNotes(Path("rules.log"));
  EXPECT_EQ(noted.refused, Names{});
  EXPECT_EQ(noted.reads.count(size) != 0 ? noted.reads.at(size) : std::vector<Read>{},
            ReadsByTheRules(size, 4096));
  ExpectCopy(Path("temp/" + StampOf(kMtime) + ".jpg"), picture, kMtime);
}

// A volume that opens no file past its memory (ERROR_INVALID_PARAMETER to
// FILE_FLAG_NO_BUFFERING) cannot show what its disk holds: the copy is
// not verified, gets no name, and the run ends with status 1, never 0.
TEST_F(WindowsRules, AVolumeThatCannotBeReadUnbufferedLeavesTheCopyUnverified) {
  MakeFile("a/PIC001.JPG", Picture(5000, 1), kMtime);

  const RunResult result = RunChecked("buffered");

  EXPECT_EQ(result.output, OnScreen(Banner() + Copied("PIC001.JPG", StampOf(kMtime) + ".jpg") +
                                    UnverifiedReport("a/PIC001.JPG") + Pause()));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{});
}

// A deletion mark that could not be taken back was ignored: before the
// read-back's reopening, which Windows then refuses as delete pending, and
// before the move to its name, which Windows refuses too (a system that
// moved the copy would delete it, named, when it closed). The copy gets no
// name and leaves nothing behind, and the run ends with status 1 and the
// report of what happened: the copy could not be verified, or not be made.
TEST_F(WindowsRules, ACopyWhoseDeletionMarkStaysGetsNoNameAndTheRunSaysWhy) {
  struct Stays {
    const char* name;
    const char* nth;  // TOLVEX_MARK_STAYS: which taking back of a mark fails
    std::string report;
  };
  const std::string copy = "temp/" + StampOf(kMtime) + ".jpg";
  const Stays cases[] = {
      {"before the read-back", "1", UnverifiedReport("a/PIC001.JPG")},
      {"before the move to its name", "2", DestinationReport(copy, "Access denied.")},
  };
  MakeFile("a/PIC001.JPG", Picture(5000, 1), kMtime);
  for (const Stays& c : cases) {
    RunOptions options;
    options.program = checked_;
    options.environment = {"TOLVEX_RULES_LOG=rules.log", std::string("TOLVEX_MARK_STAYS=") + c.nth};

    const RunResult result = Run(options);

    EXPECT_EQ(result.output, OnScreen(Banner() + Copied("PIC001.JPG", StampOf(kMtime) + ".jpg") +
                                      c.report + Pause()))
        << c.name;
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(FolderNames(Path("temp")), Names{}) << c.name;
    EXPECT_EQ(ReadAll(Path("rules.log")).find("a deletion mark stays") != std::string::npos, true)
        << c.name << ": the mark was never kept";
    EXPECT_EQ(ReadNotes(Path("rules.log")).refused, Names{}) << c.name;
    ASSERT_EQ(unlink(Path("rules.log").c_str()), 0);
  }
}

class FatTimes : public TolvexTest {};

// FAT keeps a time to 2 s, and Windows' FAT driver rounds an odd second up
// to the next even one (Linux's vfat driver down): a copy one second later
// than its odd source, or one earlier, keeps its source's time as FAT
// keeps it, and a rerun leaves it alone instead of rewriting and flushing
// its time every time; another second is a moved time, and is mended. The
// copy's name is its source's second either way.
TEST_F(FatTimes, ACopysTimeRoundedToTwoSecondsEitherWayIsKept) {
  struct Found {
    const char* name;
    std::int64_t copyTime;  // against the source's odd second
    std::int64_t after;     // the copy's time after the rerun
  };
  const std::int64_t odd = kMtime + 1;
  const Found cases[] = {
      {"rounded up, as Windows' FAT driver does", odd + 1, odd + 1},
      {"rounded down, as Linux's vfat driver does", odd - 1, odd - 1},
      {"two seconds later: moved", odd + 2, odd},
      {"two seconds earlier: moved", odd - 2, odd},
  };
  const std::string picture = Picture(3000, 1);
  MakeFile("a/PIC001.JPG", picture, odd);
  const std::string copy = "temp/" + StampOf(odd) + ".jpg";
  for (const Found& c : cases) {
    EmptyFolder(Path("temp"));
    MakeFile(copy, picture, c.copyTime);

    const RunResult result = Run();

    EXPECT_EQ(result.output, OnScreen(Banner() + Skipped() + Counted(0) + Pause())) << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(TimesOf(Path(copy)).modificationSeconds, c.after) << c.name;
    EXPECT_TRUE(ReadAll(Path(copy)) == picture) << c.name;
    EXPECT_EQ(FolderNames(Path("temp")), Names{StampOf(odd) + ".jpg"}) << c.name;
  }
}

}  // namespace
