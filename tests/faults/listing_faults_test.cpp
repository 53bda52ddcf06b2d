// A source folder whose listing fails, at its first read or later, as a
// flaky card reader's does: the run ends with the source report, with the
// system's words for it, and exit status 1 once the copies made so far are
// on the disk, and never with the count. A missing folder gets the same
// report: only a folder that is there and holds no picture is "No files
// found".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "faults_fixture.h"

namespace {

class ListingFaults : public Faults {
 protected:
  // `count` pictures with names of 200 characters and more, so that their
  // listing takes several reads of the folder; gives each name's content.
  std::map<std::string, std::string> LongNamedPictures(const std::string& folder, int count) {
    std::map<std::string, std::string> pictures;
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%04d.jpg", i);
      const std::string picture = std::string(200, 'p') + name;
      pictures[picture] = Picture(2000, static_cast<unsigned>(i));
      MakeFile(folder + "/" + picture, pictures[picture], kFirst + i * 7);
    }
    return pictures;
  }

  // The transcript's lines between the banner and `report` are pairs of
  // reading and writing lines, each copy whole; gives how many.
  int ExpectWholeCopiesThen(const RunResult& result, const std::string& folder,
                            const std::map<std::string, std::string>& pictures,
                            const std::string& report) {
    const std::string& output = result.output;
    EXPECT_EQ(output.compare(0, Banner().size(), Banner()), 0) << output;
    const std::string end = report + Pause();
    if (output.size() < Banner().size() + end.size() ||
        output.compare(output.size() - end.size(), end.size(), end) != 0) {
      ADD_FAILURE() << "the run does not end with the source report:\n" << output;
      return -1;
    }
    std::istringstream lines(
        output.substr(Banner().size(), output.size() - Banner().size() - end.size()));
    int copies = 0;
    for (std::string reading, writing; std::getline(lines, reading);) {
      EXPECT_TRUE(std::getline(lines, writing)) << reading;
      const std::string source = reading.substr(std::string("reading " + folder + "/").size());
      const std::string copy = writing.substr(std::string("writing ").size());
      const auto picture = pictures.find(source);
      EXPECT_TRUE(picture != pictures.end() && ReadAll(Path(copy)) == picture->second)
          << copy << " is not a whole copy of " << source;
      ++gFigures.picturesChecked;
      ++copies;
    }
    EXPECT_EQ(FolderNames(Path("temp")).size(), static_cast<std::size_t>(copies));
    return copies;
  }
};

TEST_F(ListingFaults, AFailedReadOfTheFolderEndsTheRunWithTheSourceReport) {
  if (TargetIsWindows()) {
    // strace reaches Wine's own reads of the folder, but Wine answers a
    // failed one as the folder's end (ERROR_FILE_NOT_FOUND at the first,
    // ERROR_NO_MORE_FILES later), so the program never sees it there.
    GTEST_SKIP() << "Wine reports a failed read of a folder as its end";
  }
  NEED_STRACE();
  const auto pictures = LongNamedPictures("a", 400);
  struct Case {
    const char* read;
    bool copiesBefore;  // whether pictures were listed before it
  };
  // which read of the folder fails -> whether copies come first
  for (const Case c : {Case{"1", false}, Case{"2", true}}) {
    const RunResult result = Run(
        UnderStrace({"a/"}, "getdents64", {std::string("getdents64:error=EIO:when=") + c.read}));

    ASSERT_EQ(Injected("getdents64"), 1) << "read " << c.read;
    EXPECT_EQ(result.status, 1) << "read " << c.read;
    const int copies =
        ExpectWholeCopiesThen(result, "a", pictures, SourceReport("a/", "Input/output error"));
    EXPECT_EQ(copies > 0, c.copiesBefore) << "read " << c.read;
    EXPECT_LT(copies, 400) << "read " << c.read;
    EmptyFolder(Path("temp"));
  }
}

// A mistyped folder, an unplugged card, a file given for a folder: never
// taken for an empty card, which a script formats on a status of 0. A
// folder that is there and holds nothing to copy is "No files found".
TEST_F(ListingFaults, OnlyAFolderThatIsThereCanHoldNoFiles) {
  MakeFile("a/notes.txt", "x", kFirst);
  MakeDir("empty");
  struct Case {
    const char* source;
    std::string expected;  // between the banner and the pause
    int status;
  };
  const std::string missing = Reason("No such file or directory", "Path not found.");
  // source -> what the run says, its status
  const Case cases[] = {
      {"missing/", SourceReport("missing/", missing), 1},
      {"missing/DCIM/", SourceReport("missing/DCIM/", missing), 1},
      {"a/notes.txt/", SourceReport("a/notes.txt/", Reason("Not a directory", "Invalid name.")),
       1},
      {"empty/", "No files found\n", 0},
      {"a/", "No files found\n", 0},
  };
  for (const Case& c : cases) {
    const RunResult result = RunTolvex(root_, {Shown(c.source), Shown("temp")});
    EXPECT_EQ(result.output, OnScreen(Banner() + c.expected + Pause())) << c.source;
    EXPECT_EQ(result.status, c.status) << c.source;
  }
}

// A card whose folder has a damaged block: an ext4 image with one block of
// the folder overwritten, mounted read-only; "ls" says "reading directory:
// Bad message".
TEST_F(ListingFaults, AFolderWithADamagedBlockEndsTheRunWithTheSourceReport) {
  if (TargetIsWindows()) GTEST_SKIP() << "Wine reports a failed read of a folder as its end";
  if (geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  for (const char* tool : {"mkfs.ext4", "debugfs", "mount", "umount"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string image = Path("card.img");
  ASSERT_TRUE(Sh("truncate -s 32M " + image + " && mkfs.ext4 -q -F -b 4096 " + image));
  MakeDir("card");
  if (!Sh("mount -o loop " + image + " " + Path("card"))) {
    GTEST_SKIP() << "this machine cannot mount a loop device";
  }
  MakeDir("card/DCIM");
  const auto pictures = LongNamedPictures("card/DCIM", 400);
  ASSERT_TRUE(Sh("umount " + Path("card")));
  // The folder's last block, as debugfs lists its blocks.
  const std::string blocks = Path("blocks.txt");
  ASSERT_TRUE(Sh("(debugfs -R 'blocks /DCIM' " + image + " > " + blocks + ")"));
  std::istringstream listed(ReadAll(blocks));
  std::string block;
  for (std::string next; listed >> next;) block = next;
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(
      Sh("dd if=/dev/urandom of=" + image + " bs=4096 seek=" + block + " count=1 conv=notrunc"));
  ASSERT_TRUE(Sh("mount -o loop,ro " + image + " " + Path("card")));
  mounted_ = Path("card");

  const RunResult result = RunTolvex(root_, {"card/DCIM/", "temp"});

  EXPECT_EQ(result.status, 1);
  ExpectWholeCopiesThen(result, "card/DCIM", pictures, SourceReport("card/DCIM/", "Bad message"));
  ++gFigures.faultsInjected;
}

}  // namespace
