// The command line as a user meets it: every case runs the program in a fresh
// folder holding a/PIC001.JPG (40,000 bytes, last modified 1998-07-14
// 09:05:32 UTC) and an empty folder temp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

class CommandLine : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    MakeDir("a");
    MakeDir("temp");
    MakeFile("a/PIC001.JPG", std::string(40000, 'p'), UtcTime(1998, 7, 14, 9, 5, 32));
  }
};

std::string CopyRun(const std::string& source, const std::string& destination) {
  return Banner() + Lines({"reading " + Shown(source), "writing " + Shown(destination)}) +
         Counted(1) + Pause();
}

struct Case {
  const char* name;
  std::vector<std::string> arguments;  // written with '/' for the separator
  std::string expected;
  int status;
};

TEST_F(CommandLine, Cases) {
  const std::string help = Banner() + Help() + Pause();
  const std::string nothing = Banner() + "No files found\n" + Pause();
  // name, arguments, expected output, expected status
  const Case cases[] = {
      {"no arguments", {}, help, 0},
      {"one argument", {"a/"}, help, 0},
      {"four arguments", {"a/", "temp", "jpg", "more"}, help, 0},
      {"typical run", {"a/", "temp"}, CopyRun("a/PIC001.JPG", "temp/19980714090532.jpg"), 0},
      {"separators added", {"a", "temp"}, CopyRun("a/PIC001.JPG", "temp/19980714090532.jpg"), 0},
      {"separators kept", {"a/", "temp/"}, CopyRun("a/PIC001.JPG", "temp/19980714090532.jpg"), 0},
      {"extension as typed",
       {"a", "temp", "JPG"},
       CopyRun("a/PIC001.JPG", "temp/19980714090532.JPG"),
       0},
      {"extension matched ignoring case",
       {"a", "temp", "jPg"},
       CopyRun("a/PIC001.JPG", "temp/19980714090532.jPg"),
       0},
      {"leading dot kept", {"a", "temp", ".jpg"}, nothing, 0},
      {"no matching file", {"a", "temp", "gif"}, nothing, 0},
      {"empty source folder", {"temp", "a"}, nothing, 0},
      {"missing source folder", {"missing", "temp"}, nothing, 0},
      {"extension reaching out of the folder", {"a", "temp", "JPG/../../PIC001.JPG"}, nothing, 0},
      {"missing destination folder",
       {"a", "missing"},
       Banner() + Lines({"reading " + Shown("a/PIC001.JPG")}) +
           DestinationReport(Shown("missing/19980714090532.jpg")) + Pause(),
       1},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) arguments.push_back(Shown(argument));
    const RunResult result = RunTolvex(root_, arguments);
    EXPECT_EQ(result.output, OnScreen(c.expected)) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    if (!TargetIsWindows()) {
      EXPECT_EQ(result.errors, "") << c.name;
    }
  }
}

}  // namespace
