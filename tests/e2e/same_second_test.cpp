// Every picture of the same second is copied: a name is skipped only when
// this very picture bears it; another picture under it sends the copy on to
// the next numbered name (19980714090532-1.jpg, -2, ...), and what is not a
// readable file under it ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Names = std::vector<std::string>;

const std::int64_t kMtime = UtcTime(1998, 7, 14, 9, 5, 32);
const std::string kThis = Picture(1000, 1);  // a/PIC001.JPG in every case

// What stands in temp before the run: a file's content, or a folder.
struct Holder {
  std::string name;
  std::string content;
  bool folder = false;
};

Holder File(const std::string& name, const std::string& content) { return {name, content}; }
Holder Folder(const std::string& name) { return {name, "", true}; }

struct Case {
  const char* name;
  std::vector<Holder> before;
  std::string lines;   // the transcript between the banner and the end
  int status;
  std::string made;    // the copy the run makes, if it makes one
};

class SameSecond : public TolvexTest {};

TEST_F(SameSecond, ANameIsSkippedOnlyForThisPictureAndNumberedForAnother) {
  const std::string read = Lines({"reading " + Shown("a/PIC001.JPG")});
  // name, what bears the names before, transcript, status, the copy made
  const Case cases[] = {
      {"this picture under the name",
       {File("19980714090532.jpg", kThis)},
       Skipped() + Counted(0),
       0,
       ""},
      {"another picture of the same size",
       {File("19980714090532.jpg", Picture(1000, 2))},
       Copied("PIC001.JPG", "19980714090532-1.jpg") + Counted(1),
       0,
       "19980714090532-1.jpg"},
      {"another picture of another size",
       {File("19980714090532.jpg", Picture(999, 1))},
       Copied("PIC001.JPG", "19980714090532-1.jpg") + Counted(1),
       0,
       "19980714090532-1.jpg"},
      {"an empty file under the name, as a power cut leaves it",
       {File("19980714090532.jpg", "")},
       Copied("PIC001.JPG", "19980714090532-1.jpg") + Counted(1),
       0,
       "19980714090532-1.jpg"},
      {"this picture under the first number",
       {File("19980714090532.jpg", Picture(1000, 2)), File("19980714090532-1.jpg", kThis)},
       Skipped() + Counted(0),
       0,
       ""},
      {"another picture under the first number",
       {File("19980714090532.jpg", Picture(1000, 2)),
        File("19980714090532-1.jpg", Picture(1000, 3))},
       Copied("PIC001.JPG", "19980714090532-2.jpg") + Counted(1),
       0,
       "19980714090532-2.jpg"},
      {"a folder under the name",
       {Folder("19980714090532.jpg")},
       read + DestinationReport(Shown("temp/19980714090532.jpg")),
       1,
       ""},
      {"a folder under the numbered name",
       {File("19980714090532.jpg", Picture(1000, 2)), Folder("19980714090532-1.jpg")},
       read + DestinationReport(Shown("temp/19980714090532-1.jpg")),
       1,
       ""},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    MakeFile("a/PIC001.JPG", kThis, kMtime);
    Names before;
    for (const Holder& holder : c.before) {
      if (holder.folder) {
        MakeDir("temp/" + holder.name);
      } else {
        MakeFile("temp/" + holder.name, holder.content, kMtime + 3600);
      }
      before.push_back(holder.name);
    }

    const RunResult result = Run();

    EXPECT_EQ(result.output, OnScreen(Banner() + c.lines + Pause())) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    // What stood there is untouched, and nothing else appeared but the copy.
    for (const Holder& holder : c.before) {
      if (holder.folder) {
        EXPECT_TRUE(FolderNames(Path("temp/" + holder.name)).empty()) << c.name;
      } else {
        EXPECT_TRUE(ReadAll(Path("temp/" + holder.name)) == holder.content) << c.name;
        EXPECT_EQ(TimesOf(Path("temp/" + holder.name)).modificationSeconds, kMtime + 3600)
            << c.name;
      }
    }
    Names after = before;
    if (!c.made.empty()) {
      ExpectCopy(Path("temp/" + c.made), kThis, kMtime);
      after.push_back(c.made);
    }
    Names found = FolderNames(Path("temp"));
    std::sort(found.begin(), found.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(found, after) << c.name;
  }
}

// Three pictures of one second, numbered in the listing's order; the next
// run over the same disk finds each of them there and copies nothing.
TEST_F(SameSecond, ABurstOfThreeIsCopiedWholeAndARerunSkipsEachOne) {
  const Names sources = {"burst1.jpg", "burst2.jpg", "burst3.jpg"};
  std::map<std::string, std::string> content;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    content[sources[i]] = Picture(1000, static_cast<unsigned>(10 + i));  // one size
    MakeFile("a/" + sources[i], content[sources[i]], kMtime);
  }
  const Names order = ListingOrder(Path("a"));
  const Names copies = {"19980714090532.jpg", "19980714090532-1.jpg", "19980714090532-2.jpg"};
  std::string lines;
  std::string skipped;
  for (std::size_t i = 0; i < order.size(); ++i) {
    lines += Copied(order[i], copies[i]);
    skipped += Skipped();
  }

  const RunResult first = Run();
  EXPECT_EQ(first.output, OnScreen(Banner() + lines + Counted(3) + Pause()));
  EXPECT_EQ(first.status, 0);

  const RunResult again = Run();
  EXPECT_EQ(again.output, OnScreen(Banner() + skipped + Counted(0) + Pause()));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(FolderNames(Path("temp")).size(), 3u);
  // (Checked only now: reading a copy here would move its access time.)
  for (std::size_t i = 0; i < order.size(); ++i) {
    ExpectCopy(Path("temp/" + copies[i]), content[order[i]], kMtime, Since::kProbed);
  }
}

// Another program may take the name between the look-up that found it free
// and the moment the complete copy gets it. The copy never takes it from
// that file; what bears it is judged again, against the copy: strace holds
// the naming back while the test puts something under the name.
TEST_F(SameSecond, ANameTakenWhileTheCopyWasMadeIsJudgedAgain) {
  if (TargetIsWindows()) GTEST_SKIP() << "strace cannot hold back the Windows program's moves";
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  struct Race {
    const char* name;
    Holder holder;
    std::string lines;  // after the copy's own two lines
    int status;
    std::string made;
  };
  // name, what takes the name meanwhile, the rest of the transcript, status, the copy made
  const Race races[] = {
      {"this picture", File("19980714090532.jpg", kThis), Skipped() + Counted(0), 0, ""},
      {"another picture",
       File("19980714090532.jpg", Picture(1000, 2)),
       Lines({"writing temp/19980714090532-1.jpg"}) + Counted(1),
       0,
       "19980714090532-1.jpg"},
      {"a folder", Folder("19980714090532.jpg"),
       DestinationReport("temp/19980714090532.jpg"), 1, ""},
  };
  for (const Race& race : races) {
    TearDown();
    SetUp();
    MakeFile("a/PIC001.JPG", kThis, kMtime);
    RunOptions slowNaming;
    slowNaming.under = Strace({}, "linkat,renameat2",
                              {"linkat:delay_enter=500000", "renameat2:delay_enter=500000"});

    Child child = StartTolvex(root_, {"a/", "temp"}, slowNaming);
    const std::string seen = ReadOutputUntil(&child, "writing ");
    if (race.holder.folder) {
      MakeDir("temp/" + race.holder.name);
    } else {
      MakeFile("temp/" + race.holder.name, race.holder.content, kMtime + 3600);
    }
    const RunResult result = FinishTolvex(&child, seen);

    EXPECT_EQ(result.output, Banner() + Copied("PIC001.JPG", "19980714090532.jpg") + race.lines +
                                 Pause())
        << race.name;
    EXPECT_EQ(result.status, race.status) << race.name;
    Names expected = {race.holder.name};
    if (!race.made.empty()) expected.push_back(race.made);
    Names found = FolderNames(Path("temp"));
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << race.name;
    if (!race.holder.folder) {
      EXPECT_TRUE(ReadAll(Path("temp/" + race.holder.name)) == race.holder.content) << race.name;
    }
    if (!race.made.empty()) ExpectCopy(Path("temp/" + race.made), kThis, kMtime);
  }
}

// On POSIX a name uses the offset in force on the file's own date, so the
// hour that repeats when summer time ends names two pictures an hour apart
// alike.
TEST_F(SameSecond, TheRepeatedAutumnHourKeepsBothPictures) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows names by the offset in force at run time";
  const std::int64_t summer = UtcTime(2021, 10, 31, 0, 30, 0);  // 02:30 CEST
  const std::int64_t winter = UtcTime(2021, 10, 31, 1, 30, 0);  // 02:30 CET
  MakeFile("a/summer.jpg", Picture(2000, 1), summer);
  MakeFile("a/winter.jpg", Picture(2000, 2), winter);
  const Names order = ListingOrder(Path("a"));
  RunOptions berlin;
  berlin.zone = kBerlin;

  const RunResult result = Run(berlin);

  EXPECT_EQ(result.output, Banner() + Copied(order[0], "20211031023000.jpg") +
                               Copied(order[1], "20211031023000-1.jpg") + Counted(2) + Pause());
  EXPECT_EQ(result.status, 0);
  const bool summerFirst = order[0] == "summer.jpg";
  ExpectCopy(Path("temp/20211031023000.jpg"), Picture(2000, summerFirst ? 1 : 2),
             summerFirst ? summer : winter);
  ExpectCopy(Path("temp/20211031023000-1.jpg"), Picture(2000, summerFirst ? 2 : 1),
             summerFirst ? winter : summer);
}

}  // namespace
