// The loop that copies a whole card, as README.md gives it: taken from the
// README itself, so that the case follows what users copy, and run as the
// script the README tells them to save, with the program under test as
// `tolvex` on PATH. Its status is the one a user formats the card on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "faults_fixture.h"

namespace {

// The indented block of README.md whose first line is `first`, unindented,
// up to the blank line after it; empty when there is none.
std::string ReadmeBlock(const std::string& first) {
  std::ifstream readme(TOLVEX_SOURCE_DIR "/README.md");
  std::string block;
  bool in = false;
  for (std::string line; std::getline(readme, line);) {
    if (!in && line == "    " + first) in = true;
    if (!in) continue;
    if (line.empty()) break;
    block += line.substr(line.compare(0, 4, "    ") == 0 ? 4 : 0) + "\n";
  }
  return block;
}

// `text` with every `from` replaced by `to`; the case fails when there is
// none, as when the README's loop no longer names the card or the folder.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  EXPECT_NE(text.find(from), std::string::npos) << "the README's loop names no " << from;
  for (std::string::size_type at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const char kCard[] = "card/DCIM/";
const char kFirstFolder[] = "card/DCIM/100MSDCF/";
const char kSecondFolder[] = "card/DCIM/101MSDCF/";

// The lines of a run over `folder` (in `root`) that copies each of its pictures, made
// with `stamps` (name -> index of its time), into pictures/.
std::string CopiedFolder(const std::string& root, const std::string& folder,
                         const std::map<std::string, int>& stamps) {
  std::map<std::string, std::string> lines;
  for (const auto& [name, index] : stamps) {
    lines[name] = ReadingWriting(folder + name, "pictures/" + PictureStamp(index));
  }
  return Banner() + InListingOrder(root + folder, lines) + Counted(static_cast<int>(stamps.size())) +
         Pause();
}

class CardLoop : public Faults {
 protected:
  void SetUp() override {
    Faults::SetUp();
    if (IsSkipped()) return;
    if (TargetIsWindows()) GTEST_SKIP() << "the README's sh loop runs the native program";
    const std::string loop = ReadmeBlock("trap 'exit 1' INT");
    ASSERT_FALSE(loop.empty()) << "README.md holds no loop that begins with trap 'exit 1' INT";
    // The card and the pictures folder here, in the case's folder, where
    // the script runs.
    std::ofstream(Path("copycard.sh"))
        << Replaced(Replaced(loop, "/media/card/", "card/"), "~/pictures", "pictures");
    MakeDir("bin");
    ASSERT_EQ(symlink(std::getenv("TOLVEX_PROGRAM"), Path("bin/tolvex").c_str()), 0);
    MakeDir("pictures");
  }

  // The README's loop run as `sh copycard.sh`, stdin closed.
  RunResult RunLoop() const {
    RunOptions options;
    options.environment = {"PATH=" + Path("bin") + ":/usr/bin:/bin"};
    Child child = StartProgram(root_, "sh", {"copycard.sh"}, options);
    return FinishTolvex(&child);
  }

  // `relative` and each folder above it that is not there yet.
  void MakeFolders(const std::string& relative) const {
    for (std::string::size_type slash = 0;
         (slash = relative.find('/', slash + 1)) != std::string::npos;) {
      if (!Exists(Path(relative.substr(0, slash)))) MakeDir(relative.substr(0, slash));
    }
  }

  // A picture of `size` bytes, at the time of picture `index`.
  std::string PictureIn(const std::string& folder, const std::string& name, std::size_t size,
                        int index) {
    MakeFolders(folder);
    const std::string content = Picture(size, static_cast<unsigned>(index) + 1);
    MakeFile(folder + name, content, kFirst + 7 * index);
    return content;
  }
};

TEST_F(CardLoop, EveryFolderOfASoundCardIsCopiedAndTheScriptEndsWithZero) {
  const std::string one = PictureIn(kFirstFolder, "DSC00001.JPG", 40000, 0);
  const std::string two = PictureIn(kFirstFolder, "DSC00002.JPG", 50000, 1);
  const std::string three = PictureIn(kSecondFolder, "DSC00101.JPG", 30000, 2);

  const RunResult result = RunLoop();

  EXPECT_EQ(result.output,
            CopiedFolder(root_, kFirstFolder, {{"DSC00001.JPG", 0}, {"DSC00002.JPG", 1}}) +
                CopiedFolder(root_, kSecondFolder, {{"DSC00101.JPG", 2}}) + "worst status: 0\n");
  EXPECT_EQ(result.status, 0);
  ExpectCopy(Path("pictures/" + PictureStamp(0)), one, kFirst);
  ExpectCopy(Path("pictures/" + PictureStamp(1)), two, kFirst + 7);
  ExpectCopy(Path("pictures/" + PictureStamp(2)), three, kFirst + 14);
}

// A full destination in the first folder, then an empty last folder, which
// on its own says "No files found" and 0: the script still ends with 1.
TEST_F(CardLoop, AFullDiskInTheFirstFolderEndsTheScriptWithOne) {
  if (!MountSmallDisk("pictures", "64k")) GTEST_SKIP() << "mounting a tmpfs needs root";
  PictureIn(kFirstFolder, "DSC00001.JPG", 200000, 0);
  MakeFolders(kSecondFolder);

  const RunResult result = RunLoop();

  const std::string copy = "pictures/" + PictureStamp(0);
  EXPECT_EQ(result.output, Banner() + ReadingWriting(std::string(kFirstFolder) + "DSC00001.JPG",
                                                     copy) +
                               DestinationReport(copy, "No space left on device") + Pause() +
                               Banner() +
                               "No files found\n" + Pause() + "worst status: 1\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("pictures")), Names{});
}

// A file left behind in the first folder (one of no bytes), then a sound
// last folder: 2, not the last run's 0.
TEST_F(CardLoop, AFileLeftBehindInTheFirstFolderEndsTheScriptWithTwo) {
  MakeFolders(kFirstFolder);
  MakeFile(std::string(kFirstFolder) + "DSC00001.JPG", "", kFirst);
  const std::string picture = PictureIn(kSecondFolder, "DSC00101.JPG", 30000, 2);

  const RunResult result = RunLoop();

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output.substr(result.output.rfind(Pause())),
            Pause() + "worst status: 2\n");
  ExpectCopy(Path("pictures/" + PictureStamp(2)), picture, kFirst + 14);
}

// A card that is not mounted, or a mistyped path: the glob matches no
// folder, and the script ends non-zero without running Tolvex on the
// pattern itself (which would say "No files found" and 0).
TEST_F(CardLoop, ACardWithNoFolderInItsDcimEndsTheScriptNonZero) {
  for (const bool dcim : {false, true}) {
    SCOPED_TRACE(dcim ? "an empty DCIM" : "no card at all");
    if (dcim) MakeFolders(kCard);

    const RunResult result = RunLoop();

    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.output.find(Banner()), std::string::npos) << result.output;
  }
}

}  // namespace
