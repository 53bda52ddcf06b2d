// The run stopped by a signal at its first, second or third "writing " line
// (or "reading " line: a large copy is written while it is read), `runs`
// times over: each time only whole copies stand under time-stamp names;
// then a run to the end copies every picture whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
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
    {"HungUp", SIGHUP, 3, std::vector<std::size_t>(24, 4 << 20)},
};

class Stops : public Faults, public ::testing::WithParamInterface<std::tuple<Mechanism, Stop>> {
 protected:
  void SetUp() override {
    Faults::SetUp();
    if (!std::get<0>(GetParam()).trace.empty()) NEED_STRACE();
  }
};

TEST_P(Stops, MidCopyLeaveOnlyWholeCopiesAndEveryPictureEndsUpWhole) {
  const Mechanism& mechanism = std::get<0>(GetParam());
  const Stop& stop = std::get<1>(GetParam());
  Pictures(stop.sizes);
  for (int run = 0; run < stop.runs; ++run) {
    Child child = StartTolvex(root_, {Shown("a/"), Shown("temp")}, CopyingAs(mechanism));
    const std::string seen = ReadOutputUntil(&child, stop.line, run % 3 + 1);
    SignalTolvex(child, stop.signal);
    const RunResult stopped = FinishTolvex(&child, seen);
    ASSERT_NE(seen.find(stop.line), std::string::npos) << seen;
    if (stopped.signal == stop.signal) ++gFigures.killsSurvived;
    ExpectOnlyWholeCopies(stop.sizes);
  }
  EXPECT_EQ(Run(CopyingAs(mechanism)).status, 0);
  ExpectEveryPictureCopied(stop.sizes);
}

INSTANTIATE_TEST_SUITE_P(Campaign, Stops,
                         ::testing::Combine(::testing::ValuesIn(kMechanisms),
                                            ::testing::ValuesIn(kStops)),
                         MechanismAndRow<Stop>);

}  // namespace
