// Bad input: names of every kind, the source folder as the destination, and
// extensions that try to lead elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "faults_fixture.h"

namespace {

// Each name gets its own bytes and its own time, 7 seconds after the one before, so no two
// pictures share a time stamp and each copy can be matched to its source.
TEST_F(Faults, NamesWithSpacesQuotesNewlinesAndOtherLettersAreCopied) {
  // Windows takes no quotes, newlines, '*' or '?' in a name, and its ANSI
  // functions no letters beyond the code page.
  const Names names = TargetIsWindows()
                          ? Names{"my picture.jpg", "it's here.jpg", "-n.jpg", "a;b,c=d.jpg"}
                          : Names{"my picture.jpg", "it's \"here\".jpg", "two\nlines.jpg",
                                  "Grüße.jpg",      "写真.jpg",          "-n.jpg",
                                  "*?.jpg"};
  // Keyed by source name, because the folder may list the files in another order than they were
  // made; InListingOrder puts the pairs of lines in that order.
  std::map<std::string, std::string> lines;
  for (std::size_t i = 0; i < names.size(); ++i) {
    MakeFile("a/" + names[i], Picture(1000, static_cast<unsigned>(i)),
             kFirst + static_cast<std::int64_t>(i) * 7);
    lines[names[i]] = Lines({"reading " + Shown("a/") + names[i],
                             "writing " + Shown("temp/" + PictureStamp(static_cast<int>(i)))});
  }
  gFigures.badInputsTried += static_cast<int>(names.size());

  const RunResult result = Run();

  EXPECT_EQ(result.output, OnScreen(Banner() + InListingOrder(Path("a"), lines) +
                                    Counted(static_cast<int>(names.size())) + Pause()));
  EXPECT_EQ(result.status, 0);
  std::vector<std::size_t> sizes(names.size(), 1000);
  ExpectEveryPictureCopied(sizes);
}

// Writing into the folder being read could overwrite an original, so the originals are compared as
// well as the copies.
TEST_F(Faults, SourceAndDestinationTheSameFolderLosesNothing) {
  const std::vector<std::size_t> sizes = {1000, 2000, 3000};
  const Names names = Pictures(sizes);
  ++gFigures.badInputsTried;

  // The listing may or may not meet the copies made meanwhile; each such
  // copy is already its own time-stamp name, so it is skipped.
  const RunResult result = RunTolvex(root_, {Shown("a/"), Shown("a/")});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find(OnScreen(Counted(3))),
            std::string::npos)
      << result.output;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_TRUE(ReadAll(Path("a/" + names[i])) == Picture(sizes[i], static_cast<unsigned>(i)));
    EXPECT_TRUE(ReadAll(Path("a/" + PictureStamp(static_cast<int>(i)))) ==
                Picture(sizes[i], static_cast<unsigned>(i)));
  }
  // Three originals and three copies: a copy made of a copy would be a seventh name.
  EXPECT_EQ(FolderNames(Path("a")).size(), 6u);

  // The second run meets all six files and has nothing left to do: it counts 0 copies, and the
  // folder keeps its six names.
  const RunResult again = RunTolvex(root_, {Shown("a/"), Shown("a/")});
  EXPECT_NE(again.output.find(OnScreen(Counted(0))),
            std::string::npos);
  EXPECT_EQ(FolderNames(Path("a")).size(), 6u);
}

// The file a/sub/q.jpg gives an extension such as "../sub/q.jpg" a real file to reach, and "p..."
// is a name whose extension is "..", the one case here that copies something.
TEST_F(Faults, AnExtensionNeverLeadsOutOfTheDestinationFolder) {
  MakeDir("a/sub");
  MakeFile("a/p.jpg", Picture(100, 0), kFirst);
  MakeFile("a/p...", Picture(100, 1), kFirst + 7);
  MakeFile("a/sub/q.jpg", Picture(100, 2), kFirst + 14);
  struct Case {
    const char* extension;
    std::string expected;
  };
  const std::string nothing = OnScreen(Banner() + "No files found\n" + Pause());
  // The stamp, the dot that goes before an extension, and the extension "..": three dots in all.
  const std::string dots = StampOf(kFirst + 7) + "...";
  // extension -> the whole transcript
  const std::vector<Case> cases =
      TargetIsWindows()
          // (Windows drops a name's trailing dots, so ".." is no test there.)
          ? std::vector<Case>{{"jpg\\..\\..\\x", nothing},
                              {"jpg/../x", nothing},
                              {"..\\sub\\q.jpg", nothing},
                              {"jpg:stream", nothing},
                              {"c:x", nothing}}
          : std::vector<Case>{{"jpg/../../x", nothing},
                              {"/", nothing},
                              {"../sub/q.jpg", nothing},
                              {"jpg/..", nothing},
                              {"..", Banner() + Lines({"reading a/p...", "writing temp/" + dots}) +
                                         Counted(1) + Pause()}};
  for (const Case& c : cases) {
    // Listed before each run, so that a file left beside the source and destination folders shows
    // as a changed list, whatever its name.
    const Names outside = FolderNames(root_);
    const RunResult result = RunTolvex(root_, {Shown("a/"), Shown("temp"), c.extension});
    EXPECT_EQ(result.output, c.expected) << c.extension;
    EXPECT_EQ(result.status, 0) << c.extension;
    EXPECT_EQ(FolderNames(root_), outside) << c.extension;
    // p.jpg, "p..." and sub: the source folder neither gains nor loses an entry.
    EXPECT_EQ(FolderNames(Path("a")).size(), 3u) << c.extension;
    ++gFigures.badInputsTried;
  }
  // The runs share temp and it is not emptied between them, so this one check covers them all:
  // only the ".." case may have left a file.
  EXPECT_EQ(FolderNames(Path("temp")), TargetIsWindows() ? Names{} : Names{dots});
}

}  // namespace
