// The console fails a write (EIO on stdout, as a closed terminal or a full
// log disk gives): that line is lost, every later one is still written, and
// the exit status is the run's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "faults_fixture.h"

namespace {

TEST_F(Faults, AFailedConsoleWriteLosesThatLineAlone) {
  NEED_STRACE();
  Pictures({40000});
  RunOptions options = UnderStrace({Path("out.txt")}, "write", {"write:error=EIO:when=2"});
  options.outputFile = Path("out.txt");

  const RunResult result = Run(options);

  ASSERT_EQ(Injected("write"), 1);
  std::string expected = Banner() + CopiedPicture("PIC000.JPG") + Counted(1) + Pause();
  const std::string::size_type second = expected.find('\n') + 1;  // the title line
  expected.erase(second, expected.find('\n', second) + 1 - second);
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.status, 0);
  ExpectEveryPictureCopied({40000});
}

// The seam's sweep of the console's own service: each line the run writes
// is refused in turn (a console or a pipe that fails its write, natively
// and on the Windows layer's console path). That line alone is lost; the
// copies and the status are the run's.
TEST_F(Faults, EachConsoleLineRefusedInTurnIsLostAlone) {
  const std::string seamed = SeamedProgram();
  if (!Exists(seamed)) GTEST_SKIP() << seamed << ", the test build with the fault seam, is missing";
  const std::vector<std::size_t> sizes = {40000, 50000};
  const Names names = Pictures(sizes);
  std::string all = Banner();
  for (const std::string& name : ListingOrder(Path("a"))) all += CopiedPicture(name);
  all += Counted(static_cast<int>(names.size())) + Pause();
  std::vector<std::string> lines;
  for (std::string::size_type at = 0; at < all.size();) {
    const std::string::size_type end = all.find('\n', at) + 1;
    lines.push_back(all.substr(at, end - at));
    at = end;
  }
  for (std::size_t call = 1;; ++call) {
    ASSERT_LE(call, lines.size() + 1) << "the run never passes through";
    EmptyFolder(Path("temp"));
    std::remove(Path("fault-met").c_str());
    RunOptions options;
    options.program = seamed;
    options.environment = {"TOLVEX_FAULT=WriteConsoleLine " + std::to_string(call) + " failed",
                           "TOLVEX_FAULT_MET=fault-met"};

    const RunResult result = Run(options);

    std::string expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i + 1 != call) expected += lines[i];
    }
    if (!Exists(Path("fault-met"))) {
      EXPECT_EQ(call, lines.size() + 1) << "the run wrote other lines than these";
      EXPECT_EQ(result.output, OnScreen(all));
      break;
    }
    ++gFigures.faultsInjected;
    EXPECT_EQ(result.output, OnScreen(expected)) << "line " << call;
    EXPECT_EQ(result.status, 0) << "line " << call;
    ExpectEveryPictureCopied(sizes);
    if (HasFailure()) break;
  }
}

}  // namespace
