// The faults the tool mends: it never overwrites or empties a file, writes
// a complete copy under its name whichever way the copy is made, names
// files after 2038, reports files whose time has no name, and takes paths
// of any length. (What it does under faults, kills and too large files is
// the fault campaign's, in tests/faults.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Names = std::vector<std::string>;

class Mends : public TolvexTest {
 protected:
  // Three nested folders named `part` below `top`, made; gives their path.
  std::string Nest(const std::string& top, const std::string& part) const {
    std::string path = top;
    for (int level = 0; level < 3; ++level) {
      path += "/" + part;
      MakeDir(path);
    }
    return path;
  }
};

const std::int64_t kMtime = UtcTime(1998, 7, 14, 9, 5, 32);

// What is not a regular file under the name is another file: never read
// through, written into or followed, and the picture takes the next number.
TEST_F(Mends, ANameTakenByWhatIsNotARegularFileIsNeverEmptiedOrFollowed) {
  if (TargetIsWindows()) GTEST_SKIP() << "FIFOs and links are POSIX fixtures";
  MakeFile("a/PIC001.JPG", Picture(100, 1), kMtime);
  MakeFifo("temp/19980714090532.jpg");  // writing into it would block for ever
  const std::string numbered = "temp/19980714090532-1.jpg";
  RunResult result = Run();
  EXPECT_EQ(result.output, Banner() + Copied("PIC001.JPG", "19980714090532-1.jpg") + Counted(1) +
                               Pause());
  EXPECT_EQ(result.status, 0);
  struct stat info {};
  ASSERT_EQ(lstat(Path("temp/19980714090532.jpg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ExpectCopy(Path(numbered), Picture(100, 1), kMtime);

  ASSERT_EQ(unlink(Path("temp/19980714090532.jpg").c_str()), 0);
  ASSERT_EQ(unlink(Path(numbered).c_str()), 0);
  MakeLink("temp/19980714090532.jpg", "../victim.jpg");  // writing through it creates the target
  result = Run();
  EXPECT_EQ(result.output, Banner() + Copied("PIC001.JPG", "19980714090532-1.jpg") + Counted(1) +
                               Pause());
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(Exists(Path("victim.jpg")));
  EXPECT_EQ(FolderNames(Path("temp")), (Names{"19980714090532.jpg", "19980714090532-1.jpg"}));
}

class HowCopiesAreMade : public Mends, public ::testing::WithParamInterface<Mechanism> {
 protected:
  void SetUp() override {
    if (TargetIsWindows()) GTEST_SKIP() << "POSIX fixtures";
    if (!GetParam().trace.empty() && !Have("strace")) GTEST_SKIP() << "strace is not installed";
    Mends::SetUp();
  }

  RunOptions Options() const {
    RunOptions options;
    options.under = Under(GetParam(), {}, "", {});
    return options;
  }
};

INSTANTIATE_TEST_SUITE_P(Mends, HowCopiesAreMade, ::testing::ValuesIn(kMechanisms), ParamName<Mechanism>);

TEST_P(HowCopiesAreMade, ACompleteCopyStandsAloneUnderItsName) {
  MakeFile("a/PIC001.JPG", Picture(40000, 1), kMtime);

  const RunResult result = Run(Options());

  EXPECT_EQ(result.output, Banner() +
                               Lines({"reading " + Shown("a/PIC001.JPG"),
                                      "writing " + Shown("temp/19980714090532.jpg")}) +
                               Counted(1) + Pause());
  EXPECT_EQ(result.status, 0);
  ExpectCopy(Path("temp/19980714090532.jpg"), Picture(40000, 1), kMtime);
  EXPECT_EQ(FolderNames(Path("temp")), Names{"19980714090532.jpg"});
}

TEST_F(Mends, FilesAfter2038AreNamedAndFilesWithoutAnExpressibleTimeReported) {
  const std::int64_t future = UtcTime(2040, 2, 29, 12, 0, 1);
  MakeFile("a/future.jpg", Picture(100, 1), future);
  MakeFile("a/old.jpg", Picture(100, 2), -100);  // 1969, before the epoch

  const RunResult result = Run();

  EXPECT_EQ(result.output,
            OnScreen(Banner() +
                     InListingOrder(
                         Path("a"),
                         {{"future.jpg", Lines({"reading " + Shown("a/future.jpg"),
                                                "writing " + Shown("temp/20400229120001.jpg")})},
                          {"old.jpg", Lines({UnableToReadTime("old.jpg")})}}) +
                     Counted(1) + LeftBehindReport({{UnableToReadTime(Shown("a/old.jpg")), ""}}) +
                     Pause()));
  EXPECT_EQ(result.status, 2);  // old.jpg was left behind
  ExpectCopy(Path("temp/20400229120001.jpg"), Picture(100, 1), future);
  EXPECT_EQ(FolderNames(Path("temp")), Names{"20400229120001.jpg"});
}

TEST_F(Mends, PathsAndExtensionsOfAnyLengthWork) {
  // Far beyond any fixed field on POSIX; within MAX_PATH on Windows, whose
  // ANSI functions stop there.
  const std::string part(TargetIsWindows() ? 40 : 200, 'd');
  const std::string extension(TargetIsWindows() ? 60 : 150, 'e');
  const std::string source = Nest("a", part);
  const std::string destination = Nest("temp", part);
  MakeFile(source + "/p." + extension, Picture(100, 1), kMtime);

  const RunResult result = RunTolvex(root_, {Shown(source), Shown(destination), extension});

  const std::string copy = destination + "/19980714090532." + extension;
  EXPECT_EQ(
      result.output,
      OnScreen(Banner() +
               Lines({"reading " + Shown(source + "/p." + extension), "writing " + Shown(copy)}) +
               Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0);
  ExpectCopy(Path(copy), Picture(100, 1), kMtime);
}

// The ANSI functions stop at 260 characters: a longer source gave "No
// files found" with status 0. Every form of a path of about 300 characters
// is made whole under \\?\, and copies.
TEST_F(Mends, PathsBeyondMaxPathOnWindowsCopyInEveryForm) {
  if (!TargetIsWindows()) GTEST_SKIP() << "POSIX has no such limit";
  const std::string part(100, 'd');
  const std::string source = Nest("a", part);
  const std::string destination = Nest("temp", part);
  MakeFile(source + "/p.jpg", Picture(100, 1), kMtime);
  struct Form {
    const char* name;
    std::string prefix;  // before the fixture's relative paths
  };
  const Form forms[] = {
      {"relative", ""},
      {"drive-relative", "Z:"},
      {"rooted", Shown(root_)},
      {"absolute", "Z:" + Shown(root_)},
      {"prefixed", "\\\\?\\Z:" + Shown(root_)},
  };
  for (const Form& form : forms) {
    EmptyFolder(Path(destination));
    const std::string from = form.prefix + Shown(source);
    const std::string to = form.prefix + Shown(destination);
    ASSERT_GT(from.size(), 300u);

    const RunResult result = RunTolvex(root_, {from, to});

    EXPECT_EQ(
        result.output,
        OnScreen(Banner() +
                 Lines({"reading " + from + "\\p.jpg", "writing " + to + "\\19980714090532.jpg"}) +
                 Counted(1) + Pause()))
        << form.name;
    EXPECT_EQ(result.status, 0) << form.name;
    ExpectCopy(Path(destination + "/19980714090532.jpg"), Picture(100, 1), kMtime);
  }
}

// A source the system refuses to read (a folder name it does not allow)
// is reported, with status 1, never taken for an empty folder.
TEST_F(Mends, ASourcePathTheSystemRefusesIsReportedOnWindows) {
  if (!TargetIsWindows()) GTEST_SKIP() << "any byte but '/' is allowed in a POSIX name";

  const RunResult result = RunTolvex(root_, {"a|b", Shown("temp")});

  EXPECT_EQ(result.output, OnScreen(Banner() + SourceReport("a|b/", "Invalid name.") + Pause()));
  EXPECT_EQ(result.status, 1);
}

}  // namespace
