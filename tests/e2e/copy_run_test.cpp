// The copy run end to end: what is copied, what is skipped and why, and what
// the copies hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Names = std::vector<std::string>;

class CopyRun : public TolvexTest {};

TEST_F(CopyRun, TheCopyHoldsTheBytesAndTheWholeSecondOfItsSource) {
  const std::string picture = Picture(40000, 1);
  const std::int64_t mtime = UtcTime(1998, 7, 14, 9, 5, 32);
  MakeFile("a/PIC001.JPG", picture, mtime, 750000000);

  const RunResult result = Run();

  EXPECT_EQ(result.output,
            OnScreen(Banner() + Copied("PIC001.JPG", "19980714090532.jpg") + Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0);
  ExpectCopy(Path("temp/19980714090532.jpg"), picture, mtime);
  EXPECT_EQ(FolderNames(Path("temp")), Names{"19980714090532.jpg"});
  EXPECT_EQ(TimesOf(Path("a/PIC001.JPG")).modificationNanoseconds, 750000000);
}

TEST_F(CopyRun, EachNameIsTheLocalTimeOnTheFilesOwnDate) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows names by the offset in force at run time";
  MakeFile("a/summer.jpg", Picture(100, 1), UtcTime(1998, 7, 14, 7, 5, 32));
  MakeFile("a/winter.jpg", Picture(100, 2), UtcTime(1998, 1, 14, 8, 5, 32));
  RunOptions berlin;
  berlin.zone = kBerlin;

  const RunResult result = Run(berlin);

  EXPECT_EQ(
      result.output,
      Banner() +
          InListingOrder(Path("a"), {{"summer.jpg", Copied("summer.jpg", "19980714090532.jpg")},
                                     {"winter.jpg", Copied("winter.jpg", "19980114090532.jpg")}}) +
          Counted(2) + Pause());
  ExpectCopy(Path("temp/19980714090532.jpg"), Picture(100, 1), UtcTime(1998, 7, 14, 7, 5, 32));
  ExpectCopy(Path("temp/19980114090532.jpg"), Picture(100, 2), UtcTime(1998, 1, 14, 8, 5, 32));
}

// Every entry the listing gives is taken up: what cannot be opened or read
// is reported and skipped, the rest is copied, and the status (2) says a
// file was left behind.
TEST_F(CopyRun, WhatCannotBeOpenedOrReadIsReportedAndSkipped) {
  const std::int64_t mtime = UtcTime(2001, 3, 5, 7, 8, 9);
  MakeFile("a/good.jpg", Picture(5000, 1), mtime);
  MakeFile("a/empty.jpg", "", mtime + 1);
  MakeDir("a/folder.jpg");
  // entry -> its lines, and how the closing report names it
  std::map<std::string, std::string> lines = {
      {"good.jpg", Copied("good.jpg", "20010305070809.jpg")},
      {"empty.jpg", Lines({"reading " + Shown("a/empty.jpg"), UnableToRead("empty.jpg")})},
      {"folder.jpg", Lines({UnableToOpen("folder.jpg")})},
  };
  std::map<std::string, std::pair<std::string, std::string>> leftBehind = {
      {"empty.jpg", {UnableToRead(Shown("a/empty.jpg")), ""}},
      {"folder.jpg",
       {UnableToOpen(Shown("a/folder.jpg")), TargetIsWindows() ? "Access denied." : ""}},
  };
  int socket = -1;
  if (!TargetIsWindows()) {  // what only POSIX has
    MakeFifo("a/fifo.jpg");
    MakeLink("a/dangling.jpg", "nowhere");
    MakeLink("a/loop.jpg", "loop.jpg");
    socket = MakeSocket("a/socket.jpg");
    for (const char* name : {"fifo.jpg", "dangling.jpg", "loop.jpg", "socket.jpg"}) {
      lines[name] = Lines({UnableToOpen(name)});
      leftBehind[name] = {UnableToOpen(Shown(std::string("a/") + name)), ""};
    }
    leftBehind["socket.jpg"].second = "No such device or address";
  }
  std::vector<std::pair<std::string, std::string>> report;
  for (const std::string& name : ListingOrder(Path("a"))) {
    if (leftBehind.count(name) != 0) report.push_back(leftBehind[name]);
  }

  const RunResult result = Run();

  EXPECT_EQ(result.output, OnScreen(Banner() + InListingOrder(Path("a"), lines) + Counted(1) +
                                    LeftBehindReport(report) + Pause()));
  EXPECT_EQ(result.status, 2);
  ExpectCopy(Path("temp/20010305070809.jpg"), Picture(5000, 1), mtime);
  EXPECT_EQ(FolderNames(Path("temp")), Names{"20010305070809.jpg"});
  if (socket >= 0) close(socket);
}

TEST_F(CopyRun, ASecondRunOverTheSameDiskSkipsEveryFileAndLeavesNoneOpen) {
  std::map<std::string, std::string> skipped;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "PIC0" + std::to_string(10 + i) + ".JPG";
    MakeFile("a/" + name, Picture(1000, static_cast<unsigned>(i)), UtcTime(1998, 7, 14, 9, 5, i));
    skipped[name] = Skipped();
  }
  ASSERT_EQ(Run().status, 0);
  const Names copies = FolderNames(Path("temp"));
  ASSERT_EQ(copies.size(), 20u);

  RunOptions fewFiles;
  if (!TargetIsWindows())
    fewFiles.openFileLimit = 8;  // a file left open would soon block the opens
  const RunResult again = Run(fewFiles);

  EXPECT_EQ(again.output,
            OnScreen(Banner() + InListingOrder(Path("a"), skipped) + Counted(0) + Pause()));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(FolderNames(Path("temp")), copies);
  ExpectCopy(Path("temp/19980714090507.jpg"), Picture(1000, 7), UtcTime(1998, 7, 14, 9, 5, 7),
             Since::kProbed);
}

// A folder under the copy's name is another file: left alone, and the
// picture takes the next number.
TEST_F(CopyRun, AFolderBearingTheCopysNameSendsItToTheNextNumber) {
  MakeFile("a/PIC001.JPG", Picture(100, 1), UtcTime(1998, 7, 14, 9, 5, 32));
  MakeDir("temp/19980714090532.jpg");

  const RunResult result = Run();

  EXPECT_EQ(result.output, OnScreen(Banner() + Copied("PIC001.JPG", "19980714090532-1.jpg") +
                                    Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(FolderNames(Path("temp")), (Names{"19980714090532.jpg", "19980714090532-1.jpg"}));
  EXPECT_TRUE(FolderNames(Path("temp/19980714090532.jpg")).empty());
}

// A rerun over small pictures has the disks read the next ones, and the
// files under their names, ahead of the run (strace sees the request on a
// picture's source, which the run itself only reads). What bears a name and
// is not a regular file (a FIFO, a link to one) is never opened for that:
// an open could block, or act on a device.
TEST_F(CopyRun, ARerunAsksAheadForThePicturesNextButOpensNothingElse) {
  if (TargetIsWindows()) GTEST_SKIP() << "strace cannot see through Wine";
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  Names pictures;
  for (int i = 0; i < 12; ++i) {
    pictures.push_back("PIC0" + std::to_string(10 + i) + ".JPG");
    MakeFile("a/" + pictures.back(), Picture(1000, static_cast<unsigned>(i)),
             UtcTime(1998, 7, 14, 9, 5, i));
  }
  ASSERT_EQ(Run().status, 0);
  // The eighth and the tenth picture's names: a FIFO, and a link to one.
  const std::string eighth = "19980714090507.jpg";
  const std::string tenth = "19980714090509.jpg";
  ASSERT_EQ(unlink(Path("temp/" + eighth).c_str()), 0);
  ASSERT_EQ(unlink(Path("temp/" + tenth).c_str()), 0);
  MakeFifo("temp/" + eighth);
  MakeFifo("elsewhere.fifo");
  MakeLink("temp/" + tenth, Path("elsewhere.fifo"));
  std::map<std::string, std::string> lines;
  for (const std::string& name : pictures) lines[name] = Skipped();
  lines["PIC017.JPG"] = Copied("PIC017.JPG", "19980714090507-1.jpg");
  lines["PIC019.JPG"] = Copied("PIC019.JPG", "19980714090509-1.jpg");
  // Every picture but the first, which is read before any is found there.
  Names traces = {"temp/" + eighth, "temp/" + tenth};
  for (std::size_t i = 1; i < pictures.size(); ++i) traces.push_back("a/" + pictures[i]);
  RunOptions traced;
  traced.under = Strace(traces, "openat,fadvise64", {}, Path("strace.log"));

  const RunResult again = Run(traced);

  EXPECT_EQ(again.output,
            OnScreen(Banner() + InListingOrder(Path("a"), lines) + Counted(2) + Pause()));
  EXPECT_EQ(again.status, 0);
  ExpectCopy(Path("temp/19980714090507-1.jpg"), Picture(1000, 7), UtcTime(1998, 7, 14, 9, 5, 7));
  int asked = 0;        // requests for a picture's bytes
  int fifosOpened = 0;  // opens of the two names
  std::ifstream log(Path("strace.log"));
  for (std::string line; std::getline(log, line);) {
    const auto holds = [&](const std::string& part) { return line.find(part) != std::string::npos; };
    asked += holds("fadvise64(") && holds("POSIX_FADV_WILLNEED") ? 1 : 0;
    fifosOpened += holds("openat(") && (holds(eighth) || holds(tenth)) ? 1 : 0;
  }
  EXPECT_GE(asked, 1) << "no picture was asked for ahead";
  EXPECT_EQ(fifosOpened, 0) << "a FIFO under a name was opened";
}

}  // namespace

namespace {

// What a Mac writes beside a picture on a card it cannot keep its notes on
// (FAT, exFAT): "._" and the picture's name, 4 KB beginning with the
// AppleDouble header, and the picture's own time.
std::string AppleDouble() {
  return std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(4088, 'm');
}

// A Mac's notes on a picture are passed over, never copied, counted or left
// behind: the one of the picture's own second takes no number of its, in
// whichever order the folder lists the two. A picture that happens to be
// named "._" is copied, as every other.
TEST_F(CopyRun, AMacsNotesOnAPictureArePassedOverAndAPictureNamedSoIsCopied) {
  const std::int64_t mtime = UtcTime(2025, 8, 14, 10, 5, 32);
  MakeFile("a/IMG_0001.JPG", Picture(5000, 1), mtime);
  MakeFile("a/._IMG_0001.JPG", AppleDouble(), mtime);
  const std::string named = "\xff\xd8\xff\xe0" + Picture(3000, 2);  // a JPEG's first bytes
  MakeFile("a/._IMG_0002.JPG", named, mtime + 1);

  const RunResult result = Run();

  EXPECT_EQ(result.output,
            OnScreen(Banner() +
                     InListingOrder(
                         Path("a"),
                         {{"IMG_0001.JPG", Copied("IMG_0001.JPG", "20250814100532.jpg")},
                          {"._IMG_0001.JPG",
                           Lines({"passing over the Mac's metadata file ._IMG_0001.JPG"})},
                          {"._IMG_0002.JPG", Copied("._IMG_0002.JPG", "20250814100533.jpg")}}) +
                     Counted(2) + Pause()));
  EXPECT_EQ(result.status, 0);
  ExpectCopy(Path("temp/20250814100532.jpg"), Picture(5000, 1), mtime);
  ExpectCopy(Path("temp/20250814100533.jpg"), named, mtime + 1);
  Names copies = FolderNames(Path("temp"));
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (Names{"20250814100532.jpg", "20250814100533.jpg"}));
}

}  // namespace
