// Every picture of the same second is copied, once: a name is skipped only
// when this very picture bears it, wherever in the second's numbers it
// stands; another picture under it, or what is not a regular file (a
// folder, a link, a FIFO), sends the copy on to the next numbered name
// (19980714090532-1.jpg, -2, ...), and a file under it that cannot be read
// ends the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Names = std::vector<std::string>;

const std::int64_t kMtime = UtcTime(1998, 7, 14, 9, 5, 32);
const std::string kThis = Picture(1000, 1);  // a/PIC001.JPG in every case

// What stands in temp before the run: a file's content, a folder, a
// symbolic link to `content`, or a FIFO.
enum class Kind { kFile, kFolder, kLink, kFifo };

struct Holder {
  std::string name;
  std::string content;
  Kind kind = Kind::kFile;
};

Holder File(const std::string& name, const std::string& content) { return {name, content}; }
Holder Folder(const std::string& name) { return {name, "", Kind::kFolder}; }
Holder Link(const std::string& name, const std::string& target) {
  return {name, target, Kind::kLink};
}
Holder Fifo(const std::string& name) { return {name, "", Kind::kFifo}; }

struct Case {
  const char* name;
  std::vector<Holder> before;
  std::string lines;  // the transcript between the banner and the end, with '/'
  int status;
  std::string made;   // the copy the run makes, if it makes one
};

inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The lines of the copy of a/PIC001.JPG under `copy`.
std::string CopyOf(const std::string& copy) { return Copied("PIC001.JPG", copy); }

const std::string kRead = Lines({"reading a/PIC001.JPG"});

// name, what bears the names before, transcript, status, the copy made
const Case kCases[] = {
    {"ThisPicture", {File("19980714090532.jpg", kThis)}, Skipped() + Counted(0), 0, ""},
    {"AnotherPictureOfTheSameSize",
     {File("19980714090532.jpg", Picture(1000, 2))},
     CopyOf("19980714090532-1.jpg") + Counted(1),
     0,
     "19980714090532-1.jpg"},
    {"AnotherPictureOfAnotherSize",
     {File("19980714090532.jpg", Picture(999, 1))},
     CopyOf("19980714090532-1.jpg") + Counted(1),
     0,
     "19980714090532-1.jpg"},
    {"AnEmptyFileAsAPowerCutLeavesIt",
     {File("19980714090532.jpg", "")},
     CopyOf("19980714090532-1.jpg") + Counted(1),
     0,
     "19980714090532-1.jpg"},
    {"ThisPictureUnderTheFirstNumber",
     {File("19980714090532.jpg", Picture(1000, 2)), File("19980714090532-1.jpg", kThis)},
     Skipped() + Counted(0),
     0,
     ""},
    {"AnotherPictureUnderTheFirstNumber",
     {File("19980714090532.jpg", Picture(1000, 2)),
      File("19980714090532-1.jpg", Picture(1000, 3))},
     CopyOf("19980714090532-2.jpg") + Counted(1),
     0,
     "19980714090532-2.jpg"},
    {"ThisPictureAfterAGap",  // the first shot of a burst deleted since
     {File("19980714090532-1.jpg", kThis)},
     Skipped() + Counted(0),
     0,
     ""},
    {"ThisPictureAfterGapsAndAnotherPicture",
     {File("19980714090532-1.jpg", Picture(1000, 2)), File("19980714090532-3.jpg", kThis)},
     Skipped() + Counted(0),
     0,
     ""},
    {"AnotherPictureAfterAGap",
     {File("19980714090532-1.jpg", Picture(1000, 2))},
     CopyOf("19980714090532.jpg") + Counted(1),
     0,
     "19980714090532.jpg"},
    {"AFolderUnderTheName",
     {Folder("19980714090532.jpg")},
     CopyOf("19980714090532-1.jpg") + Counted(1),
     0,
     "19980714090532-1.jpg"},
    {"AFolderUnderTheNumberedName",
     {File("19980714090532.jpg", Picture(1000, 2)), Folder("19980714090532-1.jpg")},
     CopyOf("19980714090532-2.jpg") + Counted(1),
     0,
     "19980714090532-2.jpg"},
    // A viewer's "import by link": the card's own file is no copy of it.
    {"ALinkToTheSourceUnderTheName",
     {Link("19980714090532.jpg", "../a/PIC001.JPG")},
     CopyOf("19980714090532-1.jpg") + Counted(1),
     0,
     "19980714090532-1.jpg"},
    {"ALinkToTheSourceAfterAGap",
     {Link("19980714090532-1.jpg", "../a/PIC001.JPG")},
     CopyOf("19980714090532.jpg") + Counted(1),
     0,
     "19980714090532.jpg"},
    {"AFifoUnderTheName",
     {Fifo("19980714090532.jpg")},
     CopyOf("19980714090532-1.jpg") + Counted(1),
     0,
     "19980714090532-1.jpg"},
};

class SameSecond : public TolvexTest {
 protected:
  void MakeHolder(const Holder& holder) {
    switch (holder.kind) {
      case Kind::kFile:
        MakeFile("temp/" + holder.name, holder.content, kMtime + 3600);
        break;
      case Kind::kFolder:
        MakeDir("temp/" + holder.name);
        break;
      case Kind::kLink:
        MakeLink("temp/" + holder.name, holder.content);
        break;
      case Kind::kFifo:
        MakeFifo("temp/" + holder.name);
        break;
    }
  }

  // What stood in temp is untouched, but for this very picture, which has
  // its source's time again (its own was an hour off), and nothing else is
  // there but `made`.
  void ExpectOnly(const std::vector<Holder>& before, const std::string& made) {
    Names expected;
    for (const Holder& holder : before) {
      expected.push_back(holder.name);
      const std::string path = Path("temp/" + holder.name);
      struct stat info {};
      ASSERT_EQ(lstat(path.c_str(), &info), 0) << holder.name;
      switch (holder.kind) {
        case Kind::kFile:
          EXPECT_TRUE(ReadAll(path) == holder.content) << holder.name;
          EXPECT_EQ(TimesOf(path).modificationSeconds,
                    holder.content == kThis ? kMtime : kMtime + 3600)
              << holder.name;
          break;
        case Kind::kFolder:
          EXPECT_TRUE(FolderNames(path).empty()) << holder.name;
          break;
        case Kind::kLink: {
          ASSERT_TRUE(S_ISLNK(info.st_mode)) << holder.name;
          char target[256] = {};
          EXPECT_EQ(readlink(path.c_str(), target, sizeof target - 1),
                    static_cast<ssize_t>(holder.content.size()));
          EXPECT_EQ(std::string(target), holder.content) << holder.name;
          break;
        }
        case Kind::kFifo:
          EXPECT_TRUE(S_ISFIFO(info.st_mode)) << holder.name;
          break;
      }
    }
    if (!made.empty()) {
      ExpectCopy(Path("temp/" + made), kThis, kMtime);
      expected.push_back(made);
    }
    Names found = FolderNames(Path("temp"));
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
  }
};

class WhatBearsTheName : public SameSecond, public ::testing::WithParamInterface<Case> {};

TEST_P(WhatBearsTheName, SkipsOnlyThisPictureAndNumbersAnother) {
  const Case& c = GetParam();
  for (const Holder& holder : c.before) {
    if (TargetIsWindows() && (holder.kind == Kind::kLink || holder.kind == Kind::kFifo)) {
      // Wine shows a symbolic link as the file it points to; Windows's own
      // links are reparse points, which the Windows layer tells apart.
      GTEST_SKIP() << "links and FIFOs are POSIX fixtures";
    }
  }
  MakeFile("a/PIC001.JPG", kThis, kMtime);
  for (const Holder& holder : c.before) MakeHolder(holder);

  const RunResult result = Run();

  EXPECT_EQ(result.output, OnScreen(Shown(Banner() + c.lines + Pause())));
  EXPECT_EQ(result.status, c.status);
  ExpectOnly(c.before, c.made);
}

INSTANTIATE_TEST_SUITE_P(SameSecond, WhatBearsTheName, ::testing::ValuesIn(kCases),
                         ParamName<Case>);

// A file under the name that cannot be read (strace fails its reads with
// EIO) may hold this very picture: the destination has the fault, so the
// run ends with its report and status 1, and makes no copy beside it.
TEST_F(SameSecond, AFileUnderTheNameThatCannotBeReadEndsTheRun) {
  if (TargetIsWindows()) GTEST_SKIP() << "strace cannot see through Wine";
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  MakeFile("a/PIC001.JPG", kThis, kMtime);
  const Holder before = File("19980714090532.jpg", kThis);
  MakeHolder(before);
  RunOptions unreadable;
  unreadable.under =
      Strace({"temp/19980714090532.jpg"}, "read", {"read:error=EIO"}, Path("strace.log"));

  const RunResult result = Run(unreadable);

  EXPECT_GE(InjectedIn(Path("strace.log"), "read"), 1) << "no read of the file was failed";
  EXPECT_EQ(result.output,
            OnScreen(Banner() + kRead + DestinationReport("temp/19980714090532.jpg") + Pause()));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FolderNames(Path("temp")), Names{before.name});
  EXPECT_TRUE(ReadAll(Path("temp/" + before.name)) == kThis);
  EXPECT_EQ(TimesOf(Path("temp/" + before.name)).modificationSeconds, kMtime + 3600);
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

// Pictures of one second that share their first 64 KiB, beside files of
// that second that share it too: every picture goes on past the others to
// a number of its own, also the one that differs from another only where no
// digest looks, and the rerun finds each under its own number.
TEST_F(SameSecond, PicturesOfOneFirstPieceAreToldApartByTheirBytes) {
  constexpr std::size_t kPiece = 64 * 1024;
  const auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
  };
  const std::string picture = Picture(kPiece + 5000, 20);
  const std::string head = picture.substr(0, kPiece);
  const std::vector<Holder> before = {File("19980714090532.jpg", head + Picture(5000, 21)),
                                      File("19980714090532-1.jpg", flipped(picture, 5000))};
  for (const Holder& holder : before) MakeHolder(holder);
  std::map<std::string, std::string> content = {
      {"burst1.jpg", picture},
      {"burst2.jpg", flipped(picture, kPiece + 100)},  // between the sampled words
      {"burst3.jpg", head + Picture(5000, 22)}};
  for (const auto& source : content) MakeFile("a/" + source.first, source.second, kMtime);
  const Names order = ListingOrder(Path("a"));
  const Names copies = {"19980714090532-2.jpg", "19980714090532-3.jpg", "19980714090532-4.jpg"};
  std::string lines;
  for (std::size_t i = 0; i < order.size(); ++i) lines += Copied(order[i], copies[i]);

  const RunResult first = Run();
  EXPECT_EQ(first.output, OnScreen(Banner() + lines + Counted(3) + Pause()));
  EXPECT_EQ(first.status, 0);

  const RunResult again = Run();
  EXPECT_EQ(again.output,
            OnScreen(Banner() + Skipped() + Skipped() + Skipped() + Counted(0) + Pause()));
  EXPECT_EQ(again.status, 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    ExpectCopy(Path("temp/" + copies[i]), content[order[i]], kMtime, Since::kProbed);
  }
  for (const Holder& holder : before) {
    EXPECT_TRUE(ReadAll(Path("temp/" + holder.name)) == holder.content) << holder.name;
  }
  EXPECT_EQ(FolderNames(Path("temp")).size(), 5u);
}

// A burst of one second and one size: the run knows what bears each name
// it made or judged, so no picture opens the copies of the pictures before
// it (which made bursts quadratic); the rerun opens each copy once, to find
// its own picture there.
TEST_F(SameSecond, ABurstIsJudgedFromWhatTheRunKnowsNotByOpeningEveryCopy) {
  if (TargetIsWindows()) GTEST_SKIP() << "strace cannot see through Wine";
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  constexpr int kBurst = 20;
  std::vector<std::string> copies;  // strace -P for each
  for (int i = 0; i < kBurst; ++i) {
    MakeFile("a/burst" + std::to_string(i) + ".jpg", Picture(1000, static_cast<unsigned>(i)),
             kMtime);
    copies.push_back("temp/19980714090532" + (i == 0 ? "" : "-" + std::to_string(i)) + ".jpg");
  }
  const std::string log = Path("strace.log");
  RunOptions traced;
  traced.under = Strace(copies, "openat", {}, log);

  const RunResult first = Run(traced);
  ASSERT_EQ(first.status, 0);
  EXPECT_NE(first.output.find(Counted(kBurst)), std::string::npos) << first.output;
  EXPECT_EQ(CalledIn(log, "openat"), 0) << "the first run opened copies it had made";

  const RunResult again = Run(traced);
  ASSERT_EQ(again.status, 0);
  EXPECT_NE(again.output.find(Counted(0)), std::string::npos) << again.output;
  // The build without Linux's own calls has no flush of the whole file
  // system: it opens each copy the rerun relied on once more, to flush it.
  const int opensEach = ProgramUsesLinuxCalls() ? 1 : 2;
  EXPECT_EQ(CalledIn(log, "openat"), opensEach * kBurst)
      << "the rerun opened a copy more often than it needs";
  EXPECT_EQ(FolderNames(Path("temp")).size(), static_cast<std::size_t>(kBurst));
}

// Another program may take the name between the look-up that found it free
// and the moment the complete copy gets it. The copy never takes it from
// that file; what bears it is judged again, against the copy: strace holds
// the naming back while the test puts something under the name.
struct Race {
  const char* name;
  Holder holder;      // what takes the name meanwhile
  std::string lines;  // after the copy's own two lines
  int status;
  std::string made;
};

inline void PrintTo(const Race& race, std::ostream* out) { *out << race.name; }

// name, what takes the name meanwhile, the rest of the transcript, status, the copy made
const Race kRaces[] = {
    {"ThisPicture", File("19980714090532.jpg", kThis), Skipped() + Counted(0), 0, ""},
    {"AnotherPicture",
     File("19980714090532.jpg", Picture(1000, 2)),
     Lines({"writing temp/19980714090532-1.jpg"}) + Counted(1),
     0,
     "19980714090532-1.jpg"},
    {"AFolder",
     Folder("19980714090532.jpg"),
     Lines({"writing temp/19980714090532-1.jpg"}) + Counted(1),
     0,
     "19980714090532-1.jpg"},
};

class ANameTakenMeanwhile : public SameSecond, public ::testing::WithParamInterface<Race> {};

TEST_P(ANameTakenMeanwhile, IsJudgedAgainAndNeverReplaced) {
  if (TargetIsWindows()) GTEST_SKIP() << "strace cannot hold back the Windows program's moves";
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  const Race& race = GetParam();
  MakeFile("a/PIC001.JPG", kThis, kMtime);
  RunOptions slowNaming;
  slowNaming.under = Strace({}, "linkat,renameat2,link,rename,fsync,fdatasync,syncfs,newfstatat,lstat",
                            {"linkat:delay_enter=500000", "renameat2:delay_enter=500000"},
                            Path("strace.log"));

  Child child = StartTolvex(root_, {"a/", "temp"}, slowNaming);
  const std::string seen = ReadOutputUntil(&child, "writing ");
  MakeHolder(race.holder);
  const RunResult result = FinishTolvex(&child, seen);

  EXPECT_EQ(result.output, Banner() + CopyOf("19980714090532.jpg") + race.lines + Pause());
  EXPECT_EQ(result.status, race.status);
  ExpectOnly({race.holder}, race.made);
  if (race.status == 0) {
    // The count stands on what is durable: the file under the name, the
    // copy's or the other program's, is flushed after the naming, or after
    // the look, just before it, that found the other program's file there.
    std::ifstream log(Path("strace.log"));
    bool named = false;
    bool flushedAfter = false;
    for (std::string line; std::getline(log, line);) {
      const std::string::size_type call = line.find_first_not_of("0123456789 ");
      if (call == std::string::npos) continue;
      const bool looked = (line.compare(call, 11, "newfstatat(") == 0 ||
                           line.compare(call, 6, "lstat(") == 0) &&
                          line.find("19980714090532") != std::string::npos;
      if (looked || line.compare(call, 7, "linkat(") == 0 ||
          line.compare(call, 10, "renameat2(") == 0 || line.compare(call, 5, "link(") == 0 ||
          line.compare(call, 7, "rename(") == 0) {
        named = true;
        flushedAfter = false;
      } else if (named && line.find("sync") != std::string::npos) {  // the flushes traced
        flushedAfter = true;
      }
    }
    EXPECT_TRUE(named) << "strace saw no naming";
    EXPECT_TRUE(flushedAfter) << "nothing was flushed after the naming";
  }
}

INSTANTIATE_TEST_SUITE_P(SameSecond, ANameTakenMeanwhile, ::testing::ValuesIn(kRaces),
                         ParamName<Race>);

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
