// A whole card copied by tolvex-card against faults a user meets: a
// destination that fills up in the first folder, a file left behind in the
// first folder while the last is sound, and a FAT card as a camera makes
// one, through FUSE. The status is what a script formats the card on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disks.h"
#include "faults_fixture.h"

namespace {

const char kFirstFolder[] = "card/DCIM/100MSDCF/";
const char kSecondFolder[] = "card/DCIM/101MSDCF/";

// The card's last lines where its copy was cut short, and the pause.
std::string CutShortVerdict() {
  return OnScreen(Lines({"",
                         "Do not format the card!!! The copy was cut short (see the report "
                         "above):",
                         "mend what it says, then run tolvex-card again."}) +
                  Pause());
}

// Whether `output` ends with `tail`.
testing::AssertionResult EndsWith(const std::string& output, const std::string& tail) {
  if (output.size() >= tail.size() &&
      output.compare(output.size() - tail.size(), tail.size(), tail) == 0) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the output does not end with\n"
                                     << tail << "\nit is\n"
                                     << output;
}

class WholeCard : public OnDisk {
 protected:
  void SetUp() override {
    OnDisk::SetUp();
    MakeDir("pictures");
  }

  RunResult RunCard() const {
    RunOptions options;
    options.program = CardProgram();
    return RunTolvex(root_, {Shown("card/"), Shown("pictures")}, options);
  }
};

// A full destination in the first folder ends the card's copy there, with
// the destination report and the system's words for it: the verdict says
// not to format, status 1; the second folder is not begun.
TEST_F(WholeCard, AFullDestinationEndsTheCardsCopyWithOne) {
  if (!MountSmallDisk("pictures", "64k")) GTEST_SKIP() << "mounting a tmpfs needs root";
  PutFile(std::string(kFirstFolder) + "DSC00001.JPG", Picture(200000, 1), kFirst);
  PutFile(std::string(kSecondFolder) + "DSC00101.JPG", Picture(30000, 2), kFirst + 7);

  const RunResult result = RunCard();

  const std::string copy = "pictures/" + PictureStamp(0);
  EXPECT_EQ(result.output,
            OnScreen(Banner() + Lines({"copying the .jpg files of " + Shown(kFirstFolder)}) +
                     ReadingWriting(std::string(kFirstFolder) + "DSC00001.JPG", copy) +
                     DestinationReport(copy, DiskFull()) +
                     Lines({"",
                            "Do not format the card!!! The copy was cut short (see the report "
                            "above):",
                            "mend what it says, then run tolvex-card again."}) +
                     Pause()));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("pictures")), Names{});
}

// A file left behind in the first folder (one of no bytes), then a sound
// last folder: 2, not the last run's 0, and the file is named by its whole
// path in the verdict.
TEST_F(WholeCard, AFileLeftBehindInTheFirstFolderEndsWithTwo) {
  PutFile(std::string(kFirstFolder) + "DSC00001.JPG", "", kFirst);
  const std::string picture = Picture(30000, 2);
  PutFile(std::string(kSecondFolder) + "DSC00101.JPG", picture, kFirst + 14);

  const RunResult result = RunCard();

  EXPECT_EQ(result.status, 2);
  const std::string verdict =
      OnScreen(Lines({"", "1 file of the card was left behind:",
                      UnableToRead(Shown(std::string(kFirstFolder) + "DSC00001.JPG")), "",
                      "Do not format the card!!! Not every file was copied:",
                      "copy those above by hand, or run tolvex-card again."}) +
               Pause());
  ASSERT_GE(result.output.size(), verdict.size()) << result.output;
  EXPECT_EQ(result.output.substr(result.output.size() - verdict.size()), verdict);
  ExpectCopy(Path("pictures/" + PictureStamp(2)), picture, kFirst + 14);
}

// A file left behind in the first folder, then a full destination in the
// second: the cut-short run's 1 over the 2, and its verdict, so that no
// user copies the one file named by hand and formats the rest away.
TEST_F(WholeCard, AFileLeftBehindThenAFullDestinationEndsWithOne) {
  if (!MountSmallDisk("pictures", "64k")) GTEST_SKIP() << "mounting a tmpfs needs root";
  PutFile(std::string(kFirstFolder) + "DSC00001.JPG", "", kFirst);
  PutFile(std::string(kSecondFolder) + "DSC00101.JPG", Picture(200000, 2), kFirst + 7);

  const RunResult result = RunCard();

  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(EndsWith(result.output, CutShortVerdict()));
  EXPECT_EQ(FolderNames(Path("pictures")), Names{});
}

// A picture folder that cannot be listed (the seam fails the listing of
// the second) is reported, the other copied, and the card's copy ends with
// 1 and "Do not format": never a 0 over a folder nobody read.
TEST_F(WholeCard, APictureFolderThatCannotBeListedEndsWithOne) {
  const std::string seamed = SeamedCardProgram();
  if (!Exists(seamed)) GTEST_SKIP() << seamed << ", the test build with the fault seam, is missing";
  PutFile(std::string(kFirstFolder) + "DSC00001.JPG", Picture(30000, 1), kFirst);
  PutFile(std::string(kSecondFolder) + "DSC00101.JPG", Picture(30000, 2), kFirst + 7);
  RunOptions options;
  options.program = seamed;
  // The card's listing, DCIM's, the first folder's, the second's.
  options.environment = {"TOLVEX_FAULT=ListFirst 4 failed", "TOLVEX_FAULT_MET=fault-met"};

  const RunResult result = RunTolvex(root_, {Shown("card/"), Shown("pictures")}, options);

  ASSERT_TRUE(Exists(Path("fault-met"))) << result.output;
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find(Shown(kSecondFolder)), std::string::npos) << result.output;
  EXPECT_TRUE(EndsWith(result.output, CutShortVerdict()));
  ExpectCopy(Path("pictures/" + PictureStamp(0)), Picture(30000, 1), kFirst);
}

// A FAT card as a camera makes one, read through FUSE: every picture and
// video of both folders copied once, status 0; the rerun copies nothing.
// (Times on even seconds, which FAT keeps.)
TEST_F(WholeCard, AFatCardIsCopiedWholeAndItsRerunCopiesNothing) {
  const std::string why = MountDisk(kFat, "card");
  if (!why.empty()) GTEST_SKIP() << why;
  struct Shot {
    const char* path;
    std::size_t size;
    int second;
  };
  const Shot shots[] = {
      {"DCIM/100CANON/IMG_0001.JPG", 40000, 0},  {"DCIM/100CANON/IMG_0001.CR2", 90000, 0},
      {"DCIM/100CANON/MVI_0002.MOV", 300000, 2}, {"DCIM/100CANON/MVI_0002.THM", 3000, 2},
      {"DCIM/101CANON/img_0003.jpg", 30000, 4},
  };
  for (const Shot& shot : shots) {
    PutFile(std::string("card/") + shot.path, Picture(shot.size, static_cast<unsigned>(shot.size)),
            kFirst + 1 + shot.second);
  }

  const RunResult result = RunCard();

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("You may format the card."), std::string::npos) << result.output;
  EXPECT_EQ(FolderNames(Path("pictures")).size(), std::size(shots));
  for (const Shot& shot : shots) {
    std::string extension = std::string(shot.path).substr(std::string(shot.path).rfind('.') + 1);
    for (char& c : extension) c = static_cast<char>(c | 0x20);
    const std::int64_t time = kFirst + 1 + shot.second;
    ExpectCopy(Path("pictures/" + StampOf(time) + "." + extension),
               Picture(shot.size, static_cast<unsigned>(shot.size)), time);
    ++gFigures.picturesChecked;
  }

  const RunResult again = RunCard();

  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(again.output.find("writing "), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("0 copied now and 5 there already."), std::string::npos)
      << again.output;
}

}  // namespace
