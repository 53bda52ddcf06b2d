// A whole card copied by one command, tolvex-card, as a user copies one
// before formatting it: every folder below DCIM and every kind of file in
// them, each (folder, extension) run as tolvex runs it, in one process with
// one banner and one pause, and a verdict that says whether the card may be
// formatted; its status the worst of its runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace {

using Names = std::vector<std::string>;

const std::int64_t kShot = UtcTime(2025, 8, 14, 10, 5, 31);

// A Mac's notes on a picture: "._" and its name, 4 KB beginning with the
// AppleDouble header.
std::string AppleDouble() {
  return std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(4088, 'm');
}

class Card : public TolvexTest {
 protected:
  void SetUp() override {
    TolvexTest::SetUp();
    MakeDir("pictures");
  }


  // A card made as a camera makes one: two picture folders with pictures,
  // a raw picture, a video and its thumbnail, a lowercase extension, a
  // burst of two in one second, a Mac's notes beside a picture, the
  // camera's catalogue folder, and a print order outside DCIM. Gives each
  // file's path below card/ and content, with its time.
  struct Shot {
    std::string content;
    std::int64_t time;
  };
  std::map<std::string, Shot> MakeCard() {
    std::map<std::string, Shot> shots = {
        {"DCIM/100CANON/IMG_0001.JPG", {Picture(30000, 1), kShot}},
        {"DCIM/100CANON/IMG_0001.CR2", {Picture(90000, 2), kShot}},
        {"DCIM/100CANON/IMG_0002.JPG", {Picture(31000, 3), kShot + 60}},
        {"DCIM/100CANON/MVI_0003.MOV", {Picture(200000, 4), kShot + 120}},
        {"DCIM/100CANON/MVI_0003.THM", {Picture(2000, 5), kShot + 120}},
        {"DCIM/101CANON/img_0004.jpg", {Picture(32000, 6), kShot + 180}},
        {"DCIM/101CANON/IMG_0005.JPG", {Picture(33000, 7), kShot + 240}},
        {"DCIM/101CANON/IMG_0006.JPG", {Picture(34000, 8), kShot + 240}},  // the burst
        {"DCIM/CANONMSC/M0100.CTG", {Picture(500, 9), kShot + 300}},
    };
    for (const auto& [path, shot] : shots) PutFile("card/" + path, shot.content, shot.time);
    PutFile("card/DCIM/100CANON/._IMG_0001.JPG", AppleDouble(), kShot);
    PutFile("card/MISC/AUTPRINT.MRK", "[HDR]\n", kShot);
    return shots;
  }

  RunResult RunCard(const std::vector<std::string>& arguments = {"card/", "pictures"}) const {
    RunOptions options;
    options.program = CardProgram();
    std::vector<std::string> shown;
    for (const std::string& argument : arguments) shown.push_back(Shown(argument));
    return RunTolvex(root_, shown, options);
  }

  // The lines of the run over `folder` (below the test's own) for
  // `extension`: its heading, every entry's lines in the listing's order
  // (`lines`, by name), and its count.
  std::string RunLines(const std::string& folder, const std::string& extension,
                       const std::map<std::string, std::string>& lines, int copied,
                       bool first = false) const {
    return (first ? "" : "\n") + Lines({"copying the ." + extension + " files of " + Shown(folder)}) +
           InListingOrder(Path(folder), lines) + Counted(copied);
  }
};

// The copy of the card's picture `path`, named `copy` in pictures/.
std::string CopiedTo(const std::string& path, const std::string& copy) {
  return ReadingWriting("card/" + path, "pictures/" + copy);
}

// The two lines of a whole card's verdict: every file there, and what was
// found outside the picture folders.
std::string Verdict(int copied, int there) {
  return Lines({"", "Not copied, outside the card's picture folders:", Shown("card/MISC/AUTPRINT.MRK"),
                "",
                "The card is copied: every file of its picture folders is in " +
                    Shown("pictures/"),
                std::to_string(copied + there) + " files, " + std::to_string(copied) +
                    " copied now and " + std::to_string(there) + " there already.",
                "You may format the card, which also erases the files named above."});
}

// Every folder, every kind of file, each picture once; a Mac's notes are
// passed over; the verdict says the card may be formatted, status 0. The
// rerun copies nothing and says the same.
TEST_F(Card, EveryPictureOfEveryFolderIsCopiedOnceAndTheVerdictSaysFormat) {
  const auto shots = MakeCard();
  const std::string first = StampOf(kShot);
  const std::string burst = StampOf(kShot + 240);
  const std::string expected =
      Banner() +
      RunLines("card/DCIM/100CANON/", "cr2",
               {{"IMG_0001.CR2", CopiedTo("DCIM/100CANON/IMG_0001.CR2", first + ".cr2")}}, 1, true) +
      RunLines("card/DCIM/100CANON/", "jpg",
               {{"IMG_0001.JPG", CopiedTo("DCIM/100CANON/IMG_0001.JPG", first + ".jpg")},
                {"IMG_0002.JPG",
                 CopiedTo("DCIM/100CANON/IMG_0002.JPG", StampOf(kShot + 60) + ".jpg")},
                {"._IMG_0001.JPG", Lines({"passing over the Mac's metadata file ._IMG_0001.JPG"})}},
               2) +
      RunLines("card/DCIM/100CANON/", "mov",
               {{"MVI_0003.MOV",
                 CopiedTo("DCIM/100CANON/MVI_0003.MOV", StampOf(kShot + 120) + ".mov")}},
               1) +
      RunLines("card/DCIM/100CANON/", "thm",
               {{"MVI_0003.THM",
                 CopiedTo("DCIM/100CANON/MVI_0003.THM", StampOf(kShot + 120) + ".thm")}},
               1);
  // The burst's two share a second: the one listed first takes its name.
  const Names burstOrder = [&] {
    Names order;
    for (const std::string& name : ListingOrder(Path("card/DCIM/101CANON")))
      if (name == "IMG_0005.JPG" || name == "IMG_0006.JPG") order.push_back(name);
    return order;
  }();
  const std::string after =
      RunLines("card/DCIM/101CANON/", "jpg",
               {{"img_0004.jpg",
                 CopiedTo("DCIM/101CANON/img_0004.jpg", StampOf(kShot + 180) + ".jpg")},
                {burstOrder[0], CopiedTo("DCIM/101CANON/" + burstOrder[0], burst + ".jpg")},
                {burstOrder[1], CopiedTo("DCIM/101CANON/" + burstOrder[1], burst + "-1.jpg")}},
               3) +
      RunLines("card/DCIM/CANONMSC/", "ctg",
               {{"M0100.CTG", CopiedTo("DCIM/CANONMSC/M0100.CTG", StampOf(kShot + 300) + ".ctg")}},
               1);

  const RunResult result = RunCard();

  EXPECT_EQ(result.output, OnScreen(expected + after + Verdict(9, 0) + Pause()));
  EXPECT_EQ(result.status, 0);
  Names copies = FolderNames(Path("pictures"));
  EXPECT_EQ(copies.size(), shots.size());
  for (const auto& [path, shot] : shots) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string extension = name.substr(name.rfind('.') + 1);
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c | 0x20); });
    const std::string copy = StampOf(shot.time) + (name == burstOrder[1] ? "-1." : ".") + lower;
    ExpectCopy(Path("pictures/" + copy), shot.content, shot.time);
  }

  const RunResult again = RunCard();

  EXPECT_EQ(again.status, 0);
  const std::string verdict = OnScreen(Verdict(0, 9) + Pause());
  ASSERT_GE(again.output.size(), verdict.size());
  EXPECT_EQ(again.output.substr(again.output.size() - verdict.size()), verdict);
  EXPECT_EQ(again.output.find("writing "), std::string::npos) << again.output;
  EXPECT_EQ(FolderNames(Path("pictures")).size(), shots.size());
}

// A file no run can copy (no extension to copy it by) is left behind: the
// verdict names it by its whole path and says not to format, status 2;
// the others are copied.
TEST_F(Card, AFileLeftBehindIsNamedAndTheVerdictSaysDoNotFormat) {
  PutFile("card/DCIM/100CANON/IMG_0001.JPG", Picture(30000, 1), kShot);
  PutFile("card/DCIM/100CANON/IMG_0002", Picture(30000, 2), kShot + 1);

  const RunResult result = RunCard();

  EXPECT_EQ(result.output,
            OnScreen(Banner() +
                     RunLines("card/DCIM/100CANON/", "jpg",
                              {{"IMG_0001.JPG",
                                CopiedTo("DCIM/100CANON/IMG_0001.JPG", StampOf(kShot) + ".jpg")}},
                              1, true) +
                     Lines({"", "1 file of the card was left behind:",
                            "unable to copy the file without extension " +
                                Shown("card/DCIM/100CANON/IMG_0002"),
                            "",
                            "Do not format the card!!! Not every file was copied:",
                            "copy those above by hand, or run tolvex-card again."}) +
                     Pause()));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(FolderNames(Path("pictures")), Names{StampOf(kShot) + ".jpg"});
}

// A card that is not there, a DCIM that holds nothing, or a card with
// neither DCIM nor a file: nothing is copied, and never a status of 0; nor
// for a wrong number of arguments, which shows the help.
TEST_F(Card, NothingToCopyNeverEndsWithZero) {
  PutFile("empty/DCIM/100CANON/.keep", "", kShot);
  ASSERT_EQ(std::remove(Path("empty/DCIM/100CANON/.keep").c_str()), 0);
  PutFile("bare/folder/.keep", "", kShot);
  const std::string nothing =
      Lines({"", "Do not format the card!!! Nothing was copied from it:",
             "is this the card, and is it in its reader?"});
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;  // between the banner and the pause
  };
  const Case cases[] = {
      {{"nocard/", "pictures"},
       SourceReport("nocard/", Reason("No such file or directory", "Path not found.")) +
           Lines({"Do not format the card!!! Nothing was copied from it."})},
      {{"empty/", "pictures"}, Lines({"No pictures found on the card " + Shown("empty/")}) + nothing},
      {{"bare/", "pictures"}, Lines({"No pictures found on the card " + Shown("bare/")}) + nothing},
  };
  for (const Case& c : cases) {
    const RunResult result = RunCard(c.arguments);
    EXPECT_EQ(result.output, OnScreen(Banner() + c.expected + Pause())) << c.arguments[0];
    EXPECT_EQ(result.status, 1) << c.arguments[0];
  }
  const RunResult help = RunCard({"card/"});
  EXPECT_EQ(help.status, 1);
  EXPECT_NE(help.output.find("Usage:    tolvex-card  <card>  <destination path>"),
            std::string::npos);
  EXPECT_EQ(FolderNames(Path("pictures")), Names{});
}

// A destination on the card, which its formatting would erase with the
// copies: the card itself, a folder below it, a picture folder, or the
// card's folder by another path: nothing is copied, and never a status of 0.
TEST_F(Card, ADestinationOnTheCardCopiesNothing) {
  PutFile("card/DCIM/100CANON/IMG_0001.JPG", Picture(30000, 1), kShot);
  for (const char* folder : {"card/pictures", "other"}) {
    PutFile(std::string(folder) + "/.keep", "", kShot);
    ASSERT_EQ(std::remove(Path(std::string(folder) + "/.keep").c_str()), 0);
  }
  const char* const destinations[] = {"card/", "card/pictures", "card/DCIM/100CANON/",
                                      "other/../card/pictures/"};
  for (const char* destination : destinations) {
    const RunResult result = RunCard({"card/", destination});
    std::string shown = destination;
    if (shown.back() != '/') {
      shown += '/';
    }
    EXPECT_EQ(result.output,
              OnScreen(Banner() +
                       Lines({"The destination " + Shown(shown) + " is on the card " +
                                  Shown("card/"),
                              "", "Do not format the card!!! Nothing was copied from it:",
                              "copy it to a folder that is not on the card."}) +
                       Pause()))
        << destination;
    EXPECT_EQ(result.status, 1) << destination;
  }
  // The card given by its DCIM: the card is still its whole disk.
  const RunResult byDcim = RunCard({"card/DCIM/", "card/pictures"});
  EXPECT_EQ(byDcim.status, 1) << byDcim.output;
  EXPECT_NE(byDcim.output.find("Do not format the card!!! Nothing was copied from it:"),
            std::string::npos)
      << byDcim.output;
  EXPECT_EQ(FolderNames(Path("card")), (Names{"DCIM", "pictures"}));
  EXPECT_EQ(FolderNames(Path("card/pictures")), Names{});
  EXPECT_EQ(FolderNames(Path("card/DCIM/100CANON")), Names{"IMG_0001.JPG"});

  // Beside the card, not on it: copied.
  const RunResult beside = RunCard({"card/", "other"});
  EXPECT_EQ(beside.status, 0) << beside.output;
  ExpectCopy(Path("other/" + StampOf(kShot) + ".jpg"), Picture(30000, 1), kShot);
}

// What stands outside the picture folders too deep to look into is named
// as a folder, as formatting erases it too: never a plain "You may format
// the card." over files nobody was told of.
TEST_F(Card, AFolderOutsideTooDeepToLookIntoIsNamed) {
  PutFile("card/DCIM/100CANON/IMG_0001.JPG", Picture(30000, 1), kShot);
  PutFile("card/MISC/1/2/3/4/5/6/7/8/order.txt", "[HDR]\n", kShot);

  const RunResult result = RunCard();

  EXPECT_EQ(result.output,
            OnScreen(Banner() +
                     Lines({"copying the .jpg files of " + Shown("card/DCIM/100CANON/")}) +
                     ReadingWriting("card/DCIM/100CANON/IMG_0001.JPG",
                                    "pictures/" + StampOf(kShot) + ".jpg") +
                     Counted(1) +
                     Lines({"", "Not copied, outside the card's picture folders:",
                            Shown("card/MISC/1/2/3/4/5/6/7/8/"), "",
                            "The card is copied: every file of its picture folders is in " +
                                Shown("pictures/"),
                            "1 file, 1 copied now and 0 there already.",
                            "You may format the card, which also erases the files named above."}) +
                     Pause()));
  EXPECT_EQ(result.status, 0);
}

// A folder whose name ends in a dot, beside one of the same name without
// it (a card written by another system): each is its own, and each of its
// pictures is copied from it, not the other's twice.
TEST_F(Card, AFolderWhoseNameEndsInADotIsCopiedAsItsOwn) {
  PutFile("card/DCIM/ABC./P1.JPG", Picture(30000, 1), kShot);
  PutFile("card/DCIM/ABC/P2.JPG", Picture(31000, 2), kShot + 60);

  const RunResult result = RunCard();

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find(OnScreen(Lines({"2 files, 2 copied now and 0 there already."}))),
            std::string::npos)
      << result.output;
  ExpectCopy(Path("pictures/" + StampOf(kShot) + ".jpg"), Picture(30000, 1), kShot);
  ExpectCopy(Path("pictures/" + StampOf(kShot + 60) + ".jpg"), Picture(31000, 2), kShot + 60);
}

// A Mavica's floppy has no DCIM: its own files are its pictures.
TEST_F(Card, ACardWithoutDcimIsItsOwnPictureFolder) {
  PutFile("floppy/MVC-001S.JPG", Picture(40000, 1), kShot);

  const RunResult result = RunCard({"floppy/", "pictures"});

  EXPECT_EQ(result.output,
            OnScreen(Banner() + Lines({"copying the .jpg files of " + Shown("floppy/")}) +
                     ReadingWriting("floppy/MVC-001S.JPG", "pictures/" + StampOf(kShot) + ".jpg") +
                     Counted(1) +
                     Lines({"",
                            "The card is copied: every file of its picture folders is in " +
                                Shown("pictures/"),
                            "1 file, 1 copied now and 0 there already.",
                            "You may format the card."}) +
                     Pause()));
  EXPECT_EQ(result.status, 0);
  ExpectCopy(Path("pictures/" + StampOf(kShot) + ".jpg"), Picture(40000, 1), kShot);
}

// The card's DCIM given for the card is taken as the card's: its folders
// are copied, as from the card's root.
TEST_F(Card, TheCardsDcimGivenForTheCardIsCopiedAsTheCard) {
  PutFile("card/DCIM/100CANON/IMG_0001.JPG", Picture(30000, 1), kShot);

  const RunResult result = RunCard({"card/DCIM/", "pictures"});

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find(OnScreen(Lines({"copying the .jpg files of " +
                                               Shown("card/DCIM/100CANON/")}))),
            std::string::npos)
      << result.output;
  ExpectCopy(Path("pictures/" + StampOf(kShot) + ".jpg"), Picture(30000, 1), kShot);
}

// Each extension is spelled one way, lower case, whichever case a card's
// folders give it and whichever card: a card copied before by tolvex with
// its default ("jpg") is found copied, and folders that spell it apart put
// one spelling into the destination.
TEST_F(Card, EachExtensionIsSpelledOneWayAsTolvexSpellsItByDefault) {
  PutFile("card/DCIM/100CANON/IMG_0001.JPG", Picture(30000, 1), kShot);
  PutFile("card/DCIM/101CANON/img_0002.jpg", Picture(30000, 2), kShot + 1);
  PutFile("card/DCIM/102CANON/Img_0003.Jpg", Picture(30000, 3), kShot + 2);
  ASSERT_EQ(RunTolvex(root_, {Shown("card/DCIM/100CANON/"), Shown("pictures")}).status, 0);

  const RunResult result = RunCard();

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output.find(OnScreen(Lines({"writing " + Shown("pictures/" + StampOf(kShot) +
                                                                 ".jpg")}))),
            std::string::npos)
      << "a picture copied before was copied again";
  Names copies = FolderNames(Path("pictures"));
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (Names{StampOf(kShot) + ".jpg", StampOf(kShot + 1) + ".jpg",
                           StampOf(kShot + 2) + ".jpg"}));
}

}  // namespace
