// The command line as a user meets it: every case runs the program in a fresh
// folder holding a/PIC001.JPG (40,000 bytes, last modified 1998-07-14
// 09:05:32 UTC) and an empty folder temp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

struct Case {
  const char* name;
  std::vector<std::string> arguments;  // written with '/' for the separator
  std::string expected;                // written with '\n' and '/'
  int status;
};

inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string CopyRun(const std::string& source, const std::string& destination) {
  return Banner() + ReadingWriting(source, destination) + Counted(1) + Pause();
}

const std::string kHelp = Banner() + Help() + Pause();
const std::string kNothing = Banner() + "No files found\n" + Pause();

// name, arguments, expected output, expected status
const Case kCases[] = {
    {"NoArguments", {}, kHelp, 0},
    {"OneArgument", {"a/"}, kHelp, 0},
    {"FourArguments", {"a/", "temp", "jpg", "more"}, kHelp, 0},
    {"TypicalRun", {"a/", "temp"}, CopyRun("a/PIC001.JPG", "temp/19980714090532.jpg"), 0},
    {"SeparatorsAdded", {"a", "temp"}, CopyRun("a/PIC001.JPG", "temp/19980714090532.jpg"), 0},
    {"SeparatorsKept", {"a/", "temp/"}, CopyRun("a/PIC001.JPG", "temp/19980714090532.jpg"), 0},
    {"ExtensionAsTyped",
     {"a", "temp", "JPG"},
     CopyRun("a/PIC001.JPG", "temp/19980714090532.JPG"),
     0},
    {"ExtensionMatchedIgnoringCase",
     {"a", "temp", "jPg"},
     CopyRun("a/PIC001.JPG", "temp/19980714090532.jPg"),
     0},
    {"LeadingDotKept", {"a", "temp", ".jpg"}, kNothing, 0},
    // No copy's name holds a wildcard ("*.*" lists the folder's own entries
    // too, first on these file systems).
    {"AWildcardForTheExtension",
     {"a", "temp", "*"},
     Banner() +
         Lines({UnableToOpen("."), UnableToOpen(".."), "reading a/PIC001.JPG"}) +
         DestinationReport("temp/19980714090532.*") + Pause(),
     1},
    {"AQuestionMarkInTheExtension",
     {"a", "temp", "JP?"},
     Banner() + Lines({"reading a/PIC001.JPG"}) + DestinationReport("temp/19980714090532.JP?") +
         Pause(),
     1},
    {"NoMatchingFile", {"a", "temp", "gif"}, kNothing, 0},
    {"EmptySourceFolder", {"temp", "a"}, kNothing, 0},
    // A folder that is not there is never taken for an empty card.
    {"MissingSourceFolder",
     {"missing", "temp"},
     Banner() + SourceReport("missing/", Reason("No such file or directory", "Path not found.")) +
         Pause(),
     1},
    // An option the program does not take is a folder's name like any.
    {"AnOptionForTheSourceFolder",
     {"-v", "a", "temp"},
     Banner() + SourceReport("-v/", Reason("No such file or directory", "Path not found.")) +
         Pause(),
     1},
    {"AFileForTheSourceFolder",
     {"a/PIC001.JPG", "temp"},
     Banner() + SourceReport("a/PIC001.JPG/", Reason("Not a directory", "Invalid name.")) +
         Pause(),
     1},
    {"ExtensionReachingOutOfTheFolder", {"a", "temp", "JPG/../../PIC001.JPG"}, kNothing, 0},
    {"MissingDestinationFolder",
     {"a", "missing"},
     Banner() + Lines({"reading a/PIC001.JPG"}) +
         DestinationReport("missing/19980714090532.jpg",
                           Reason("No such file or directory", "Path not found.")) +
         Pause(),
     1},
};

class CommandLine : public TolvexTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    TolvexTest::SetUp();
    MakeFile("a/PIC001.JPG", std::string(40000, 'p'), UtcTime(1998, 7, 14, 9, 5, 32));
  }
};

TEST_P(CommandLine, WritesTheWholeTranscriptAndExitsWithItsStatus) {
  const Case& c = GetParam();
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(Shown(argument));

  const RunResult result = RunTolvex(root_, arguments);

  EXPECT_EQ(result.output, OnScreen(Shown(c.expected)));
  EXPECT_EQ(result.status, c.status);
  if (!TargetIsWindows()) {
    EXPECT_EQ(result.errors, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(kCases), ParamName<Case>);

// The closing pause takes one line from its input, a file or a pipe, of
// any length, and no more: the lines after it stay for the commands a
// script runs next. The end of the input ends the wait as well. Either way
// the status is the run's, here 1 (the destination folder is missing).
struct PauseInput {
  const char* name;
  std::string input;
  long long taken;    // how many of its bytes the pause reads
  bool pipe = false;  // a FIFO that holds them, which never ends: not a file
};

inline void PrintTo(const PauseInput& row, std::ostream* out) { *out << row.name; }

// name, the input, the bytes taken
const PauseInput kPauseInputs[] = {
    {"ALongLineAndNoMore", std::string(60000, 'x') + "\nthe next command's line\n", 60001},
    {"ALongLineFromAPipeAndNoMore", std::string(60000, 'x') + "\nthe next command's line\n", 60001,
     true},
    {"AnEmptyLineAndNoMore", "\n\n", 1},
    {"ALastLineWithNoEnd", "no end", 6},
    {"NothingAtAll", "", 0},
};

class ClosingPause : public TolvexTest {
 protected:
  void SetUp() override {
    TolvexTest::SetUp();
    MakeFile("a/PIC001.JPG", std::string(40000, 'p'), UtcTime(1998, 7, 14, 9, 5, 32));
  }

  const std::string failed_ = Banner() + Lines({"reading a/PIC001.JPG"}) +
                              DestinationReport("missing/19980714090532.jpg",
                                                Reason("No such file or directory",
                                                       "Path not found.")) +
                              Pause();
};

class PauseInputs : public ClosingPause, public ::testing::WithParamInterface<PauseInput> {};

TEST_P(PauseInputs, TakeOneLineOrTheEndOfTheInput) {
  const PauseInput& row = GetParam();
  // The test's own hold of the FIFO: it writes the input, and reads back
  // what the program left.
  int fifo = -1;
  if (row.pipe) {
    MakeFifo("input");
    fifo = open(Path("input").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, row.input.data(), row.input.size()),
              static_cast<ssize_t>(row.input.size()));
  } else {
    MakeFile("input", row.input, 0);
  }
  RunOptions options;
  options.inputFile = Path("input");

  const RunResult result = RunTolvex(root_, {Shown("a"), Shown("missing")}, options);

  EXPECT_EQ(result.output, OnScreen(Shown(failed_)));
  EXPECT_EQ(result.status, 1);
  if (!row.pipe) {
    EXPECT_EQ(result.inputRead, row.taken);
    return;
  }
  std::string left(row.input.size(), '\0');
  const ssize_t got = read(fifo, &left[0], left.size());
  close(fifo);
  left.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(left, row.input.substr(static_cast<std::size_t>(row.taken)));
}

INSTANTIATE_TEST_SUITE_P(ClosingPause, PauseInputs, ::testing::ValuesIn(kPauseInputs),
                         ParamName<PauseInput>);

// An input that cannot be read (the seam fails the wait's read) ends the
// wait, where one that never ends would hold it: a FIFO the program itself
// holds open for writing.
TEST_F(ClosingPause, AnInputThatCannotBeReadEndsTheWait) {
  const std::string seamed = SeamedProgram();
  if (!Exists(seamed)) GTEST_SKIP() << seamed << ", the test build with the fault seam, is missing";
  MakeFifo("input");
  RunOptions options;
  options.inputFile = Path("input");
  options.program = seamed;
  options.environment = {"TOLVEX_FAULT=WaitForLine 1 failed", "TOLVEX_FAULT_MET=fault-met"};

  const RunResult result = RunTolvex(root_, {Shown("a"), Shown("missing")}, options);

  ASSERT_TRUE(Exists(Path("fault-met"))) << "the wait's read was never failed";
  EXPECT_EQ(result.output, OnScreen(Shown(failed_)));
  EXPECT_EQ(result.status, 1);
}

}  // namespace
