// The console fails a write (EIO on stdout, as a closed terminal or a full
// log disk gives): that line is lost, every later one is still written, and
// the exit status is the run's.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
