// What a disk does wrong without an error, told by the test build's fault
// seam (seam/fault_seam.cpp), so that the quick loop holds it with no
// root, FUSE or strace: a copy whose disk gives back other bytes than it
// was given, and a source that grows and keeps its time, as FAT's clock of
// two seconds lets it. Natively, and the Windows layer under Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::int64_t kFirst = UtcTime(2001, 3, 5, 7, 8, 9);

class DiskLies : public TolvexTest {
 protected:
  void SetUp() override {
    TolvexTest::SetUp();
    seamed_ = SeamedProgram();
    if (!Exists(seamed_)) {
      GTEST_SKIP() << seamed_ << ", the test build with the fault seam, is missing";
    }
  }

  // The test build, told `fault`; whether it met it is in Met().
  RunResult RunTold(const std::string& fault) const {
    std::remove(Path("fault-met").c_str());
    RunOptions options;
    options.program = seamed_;
    options.environment = {"TOLVEX_FAULT=" + fault, "TOLVEX_FAULT_MET=fault-met"};
    return Run(options);
  }

  bool Met() const { return Exists(Path("fault-met")); }

  std::string seamed_;
};

// Three pictures; the last in listing order (so that the run has written
// every one before its verdict) is damaged on its disk between its flush
// and its read-back, a byte half way through. It gets no name and its
// report ends the run, status 1; the others are named, whole; the rerun
// copies it whole, as it is still on the card.
TEST_F(DiskLies, ACopyItsDiskDamagedGetsNoNameAndTheRerunCopiesIt) {
  const std::size_t sizes[] = {40000, 300000, 60000};
  for (unsigned i = 0; i < 3; ++i) {
    MakeFile("a/PIC00" + std::to_string(i) + ".JPG", Picture(sizes[i], i), kFirst + 7 * i);
  }
  const auto index = [](const std::string& name) { return static_cast<unsigned>(name[5] - '0'); };
  const auto copy = [&](const std::string& name) {
    return StampOf(kFirst + 7 * index(name)) + ".jpg";
  };
  const std::vector<std::string> order = ListingOrder(Path("a"));
  const std::string damaged = order.back();

  const RunResult result = RunTold("ReadBackCopies 3 damaged");

  ASSERT_TRUE(Met()) << "no copy was damaged";
  std::string expected = Banner();
  for (const std::string& name : order) expected += Copied(name, copy(name));
  EXPECT_EQ(result.output, OnScreen(expected + DamagedReport("a/" + damaged) + Pause()));
  EXPECT_EQ(result.status, 1);
  std::vector<std::string> kept;
  for (const std::string& name : order) {
    if (name == damaged) continue;
    kept.push_back(copy(name));
    ExpectCopy(Path("temp/" + copy(name)), Picture(sizes[index(name)], index(name)),
               kFirst + 7 * index(name));
  }
  EXPECT_EQ(FolderNames(Path("temp")).size(), kept.size())
      << "a name over the damaged copy, or a copy in the making, stayed";

  const RunResult rerun = Run();

  std::string again = Banner();
  for (const std::string& name : order) {
    again += name == damaged ? Copied(name, copy(name)) : Skipped();
  }
  EXPECT_EQ(rerun.output, OnScreen(again + Counted(1) + Pause()));
  EXPECT_EQ(rerun.status, 0);
  ExpectCopy(Path("temp/" + copy(damaged)), Picture(sizes[index(damaged)], index(damaged)),
             kFirst + 7 * index(damaged));
}

// A picture that grows after its size was taken, and whose time, kept to
// FAT's two seconds, shows no change: the seam finds it 4 KiB larger at a
// look, its time as it was. Every look at it in turn: at its opening, and
// after its last read (or before its skip); a copy of its first bytes is
// no copy of the picture, and a picture that grew is no longer the one
// under its name. It is left behind, status 2, and nothing is named for
// it.
struct Growth {
  const char* name;
  bool copiedAlready;  // a rerun: its copy is in temp, and it is compared
};

inline void PrintTo(const Growth& row, std::ostream* out) { *out << row.name; }

const Growth kGrowths[] = {{"WhileItIsCopied", false}, {"WhileARerunComparesIt", true}};

class GrowsKeepingItsTime : public DiskLies, public ::testing::WithParamInterface<Growth> {};

TEST_P(GrowsKeepingItsTime, AndIsLeftBehind) {
  const std::string picture = Picture(200000, 1);
  const std::string copy = StampOf(kFirst) + ".jpg";
  MakeFile("a/PIC001.JPG", picture, kFirst);
  const bool rerun = GetParam().copiedAlready;
  const std::vector<std::string> before(rerun ? 1 : 0, copy);
  if (rerun) MakeFile("temp/" + copy, picture, kFirst);
  const std::string reading = rerun ? "" : Lines({"reading " + Shown("a/PIC001.JPG")});
  int met = 0;
  for (int look = 1; look <= 3; ++look) {
    const RunResult result = RunTold("StateOfOpenFile " + std::to_string(look) + " grown");
    if (!Met()) break;
    ++met;
    SCOPED_TRACE("grown at look " + std::to_string(look));
    EXPECT_EQ(result.output,
              OnScreen(Banner() + reading + Lines({UnableToRead("PIC001.JPG")}) + Counted(0) +
                       LeftBehindReport({{UnableToRead(Shown("a/PIC001.JPG")), ""}}) + Pause()));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(FolderNames(Path("temp")), before) << "a copy, or a copy in the making, stayed";
  }
  EXPECT_EQ(met, 2) << "the picture was not looked at twice";
}

INSTANTIATE_TEST_SUITE_P(Cases, GrowsKeepingItsTime, ::testing::ValuesIn(kGrowths),
                         ParamName<Growth>);

}  // namespace
