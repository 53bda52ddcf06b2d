#include "platform/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tolvex;  // NOLINT(google-build-using-namespace)

namespace {

TEST(MatchesWildcard, StarIsAnyRunAndQuestionMarkAnyOneCharacter) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // pattern, name -> whether it matches
  const Case cases[] = {
      {"*.jpg", "a.jpg", true},
      {"*.jpg", ".jpg", true},
      {"*.jpg", "a.jpg.jpg", true},
      {"*.jpg", "a.jpgx", false},
      {"*.jpg", "a.jp", false},
      {"*.jpg", "ajpg", false},
      {"*.jpg", "", false},
      {"*..jpg", "f..jpg", true},
      {"*..jpg", "f.jpg", false},
      {"*.jp?", "a.jpg", true},
      {"*.jp?", "a.jp", false},
      {"*.j*g", "a.jpeg.png", true},  // the last '*' takes what it must
      {"*.j*g", "a.jpeg.pn", false},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.*", "noext", false},
      {"*", "", true},
      {"**", "x", true},
      {"*.", "a.", true},
      {"*.", "a", false},
      {"?", "", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*.jpg", "A.JPG", false},  // the caller folds both to one case first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesWildcard(std::string(c.pattern), std::string(c.name)), c.matches)
        << c.pattern << " against \"" << c.name << "\"";
  }
}

// A name or line read for the process it names, of the boot `boot`:
// whether it is of that boot, and which process.
struct OfBoot {
  std::string text;
  bool ofBoot;
  unsigned long process;
};

// Reads each case with `read`; and the first again with no boot, which no
// text is of.
void ExpectEachOfBoot(bool (*read)(const std::string&, const std::string&, unsigned long*),
                      const std::string& boot, const std::vector<OfBoot>& cases) {
  for (const OfBoot& c : cases) {
    unsigned long process = 0;
    EXPECT_EQ(read(c.text, boot, &process), c.ofBoot) << c.text;
    EXPECT_EQ(process, c.process) << c.text;
  }
  unsigned long process = 0;
  EXPECT_FALSE(read(cases.front().text, "", &process)) << "no start to tell";
}

// A temporary name says whose it is, so that a later run removes only the
// leftovers of its own machine's start, and no "*.ext" pattern a user types
// ever takes one for a picture.
TEST(TemporaryName, TellsItsBootAndProcessAndMatchesNoPlainExtension) {
  const std::string boot = "0123456789abcdef0123456789abcdef-4026531836";
  const std::string name = TemporaryName("", TemporaryOwner(boot, 4242), 7);
  EXPECT_EQ(TemporaryName("d/", TemporaryOwner("", 4242), 7), "d/.tolvex-4242-7");
  for (const char* extension : {"jpg", "JPG", "tolvex", "", "7"}) {
    EXPECT_FALSE(MatchesWildcard("*." + std::string(extension), name)) << extension;
  }
  ExpectEachOfBoot(
      TemporaryOfBoot, boot,
      {
          {name, true, 4242},
          {".tolvex-" + boot + "-1-0", true, 1},
          {".tolvex-ffffffffffffffffffffffffffffffff-4026531836-4242-7", false,
           0},  // another start
          {".tolvex-0123456789abcdef0123456789abcdef-4026532001-4242-7", false, 0},  // a container
          {".tolvex-4242-7", false, 0},  // a run of before
          {".tolvex-" + boot + "-4242", false, 0},
          {".tolvex-" + boot + "-4242-", false, 0},
          {".tolvex-" + boot + "--7", false, 0},
          {".tolvex-" + boot + "-42x2-7", false, 0},
          {".tolvex-" + boot + "-4242-7.jpg", false, 0},
          {".tolvex-" + boot + "-99999999999-7", false, 0},
          {"x.tolvex-" + boot + "-4242-7", false, 0},
      });
}

// A claim's note says whose it is, as a temporary does, and is never taken
// for a temporary (whose removal would leave its claim), nor the other way.
TEST(ClaimNoteName, TellsItsBootAndProcessAndIsNoTemporary) {
  const std::string boot = "0123456789abcdef0123456789abcdef-4026531836";
  const std::string note = ClaimNoteName("", TemporaryOwner(boot, 4242));
  const std::string taken = ClaimNoteName("d/", TemporaryOwner(boot, 7), true);
  EXPECT_EQ(taken, "d/.tolvex-" + boot + "-7-sweep");
  for (const char* extension : {"jpg", "JPG", "tolvex", "", "claim"}) {
    EXPECT_FALSE(MatchesWildcard("*." + std::string(extension), note)) << extension;
  }
  struct Case {
    std::string name;
    bool ofBoot;
    unsigned long process;
  };
  const Case cases[] = {
      {note, true, 4242},
      {taken.substr(2), true, 7},
      {".tolvex-ffffffffffffffffffffffffffffffff-4026531836-4242-claim", false, 0},
      {".tolvex-" + boot + "-4242-7", false, 0},  // a temporary
      {".tolvex-" + boot + "-claim", false, 0},
      {".tolvex-" + boot + "-42x2-claim", false, 0},
      {".tolvex-" + boot + "-4242-claims", false, 0},
      {".tolvex-" + boot + "-4242-clean", false, 0},
  };
  for (const Case& c : cases) {
    unsigned long process = 0;
    EXPECT_EQ(ClaimNoteOfBoot(c.name, boot, &process), c.ofBoot) << c.name;
    EXPECT_EQ(process, c.process) << c.name;
    EXPECT_FALSE(c.ofBoot && TemporaryOfBoot(c.name, boot, &process)) << c.name;
  }
  unsigned long process = 0;
  EXPECT_FALSE(ClaimNoteOfBoot(".tolvex-4242-claim", "", &process));  // no start to tell
}

// A note's lines are added, never rewritten: the name about to be claimed,
// before its claim; an empty line once a claim is taken back. Only its last
// whole line can name a claim that stands.
TEST(ClaimedByNote, IsTheLastWholeLineAndNoneOnceTakenBack) {
  struct Case {
    const char* text;
    const char* claimed;
  };
  const Case cases[] = {
      {"", ""},
      {"20010305070809.jpg\n", "20010305070809.jpg"},
      {"20010305070809.jpg\n20010305070816.jpg\n", "20010305070816.jpg"},
      {"20010305070809.jpg\n\n", ""},                       // taken back
      {"20010305070809.jpg\n2001030507", ""},                // a line still being written
      {"\n20010305070816-1.jpg\n", "20010305070816-1.jpg"},  // after a take-back
      {"jpg\n20010305070816.jpg\n", "20010305070816.jpg"},   // the end of a longer note
      {"../x.jpg\n", ""},
      {".tolvex-1-2\n", ""},
      {"a/b.jpg\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClaimedByNote(c.text), c.claimed) << c.text;
  }
}

// FAT's short names: the owner file "~TV" and five letters or digits, its
// copies in the making with a three-digit extension, its notes .CLM and
// .SWP; all within 8.3, in upper case, and never of a plain picture
// extension. The owner file's one line tells the boot and the process.
TEST(ShortNames, FitEightThreeSayWhoseAndMatchNoPictureExtension) {
  EXPECT_EQ(ShortOwnerName(0, 0), "~TV00000");
  EXPECT_EQ(ShortOwnerName(35, 0), "~TVZ0000");
  // Each process id has names of its own, which tell it back, in either
  // case; an id beyond Linux's largest is taken as the system would not
  // give it.
  for (unsigned long process : {0UL, 1UL, 4242UL, kProcessIds - 1}) {
    std::vector<std::string> names;
    for (unsigned variant = 0; variant < kOwnerNamesOfAProcess; ++variant) {
      const std::string name = ShortOwnerName(process, variant);
      EXPECT_TRUE(IsShortOwnerName(name)) << name;
      EXPECT_EQ(ShortOwnerProcess(name), process) << name;
      EXPECT_EQ(ShortOwnerProcess(AsciiUpperCase(name) == name ? "~tv" + name.substr(3) : name),
                process);
      EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
      names.push_back(name);
    }
  }
  EXPECT_EQ(ShortOwnerProcess("~TVZZZZZ"), 60466175UL % kProcessIds);
  EXPECT_EQ(ShortTemporaryName("d/", "~TVABCDE", 7), "d/~TVABCDE.007");
  EXPECT_EQ(ShortTemporaryName("", "~TVABCDE", 1999), "~TVABCDE.999");
  EXPECT_EQ(ShortNoteName("d/", "~TVABCDE"), "d/~TVABCDE.CLM");
  EXPECT_EQ(ShortNoteName("", "~TVABCDE", true), "~TVABCDE.SWP");
  for (const char* extension : {"jpg", "JPG", "mp4", "tolvex"}) {
    EXPECT_FALSE(MatchesWildcard("*." + std::string(extension), std::string("~TVABCDE.007")))
        << extension;
  }
  struct Case {
    std::string name;
    ShortName kind;
  };
  const Case cases[] = {
      {"~TVABCDE.007", ShortName::kTemporary}, {"~TVABCDE.CLM", ShortName::kNote},
      {"~TVABCDE.SWP", ShortName::kNote},      {"~TVABCDE", ShortName::kNone},  // the owner file
      {"~TVABCDE.JPG", ShortName::kNone},      {"~tvabcde.007", ShortName::kTemporary},
      {"~TvAbCdE.clm", ShortName::kNote},  // as a FAT driver may list them
      {"~TVABCD.007", ShortName::kNone},       {"~TVABCDEF.07", ShortName::kNone},
      {"~TXABCDE.007", ShortName::kNone},      {"20010305070809.jpg", ShortName::kNone},
  };
  for (const Case& c : cases) {
    std::string owner;
    EXPECT_EQ(ShortNameOf(c.name, &owner), c.kind) << c.name;
    if (c.kind != ShortName::kNone) {
      EXPECT_EQ(owner, "~TVABCDE") << c.name;
    }
  }
  EXPECT_TRUE(IsShortOwnerName("~tvabcde"));
  EXPECT_FALSE(IsShortOwnerName("~TVABCDE.007"));
  EXPECT_FALSE(IsShortOwnerName("~TVABCD"));

  const std::string boot = "0123456789abcdef0123456789abcdef-4026531836";
  ExpectEachOfBoot(
      OwnerOfBoot, boot,
      {
          {TemporaryOwner(boot, 4242) + "\n", true, 4242},
          {TemporaryOwner(boot, 4242), false, 0},  // not yet whole: a run writing it
          {"", false, 0},
          {TemporaryOwner("ffffffffffffffffffffffffffffffff-4026531836", 4242) + "\n", false, 0},
          {TemporaryOwner("0123456789abcdef0123456789abcdef-4026532001", 4242) + "\n", false,
           0},  // a run in another container
          {boot + "-\n", false, 0},
          {boot + "-42x2\n", false, 0},
          {boot + "-99999999999\n", false, 0},
          {boot + "-4242\n\n", false, 0},
      });
}

// FAT keeps a file's time to 2 s: Linux's vfat driver rounds an odd
// second down, Windows' FAT driver up. A copy stamped either way keeps its
// source's time, and is not rewritten on every rerun; any other second is
// a moved time, and is mended.
TEST(KeptAsGiven, AnOddSecondRoundedEitherWayToItsEvenNeighbourIsKept) {
  struct Case {
    CalendarTime kept;
    CalendarTime given;
    bool keptAsGiven;
  };
  const CalendarTime odd = 900407133;  // 1998-07-14 09:05:33 UTC
  // kept, given -> whether the file system kept the given time
  const Case cases[] = {
      {odd, odd, true},
      {odd - 1, odd, true},   // rounded down (vfat)
      {odd + 1, odd, true},   // rounded up (Windows' FAT)
      {odd - 2, odd, false},
      {odd + 2, odd, false},
      {odd + 3, odd, false},
      {odd - 1, odd - 1, true},   // an even second is kept as it is
      {odd, odd - 1, false},      // so one second past it is another time
      {odd - 2, odd - 1, false},
      {odd + 1, odd + 1, true},
      {-1, -1, true},  // no time, on both sides: nothing to mend either
      {0, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeptAsGiven(c.kept, c.given), c.keptAsGiven)
        << "kept " << c.kept << ", given " << c.given;
  }
}

}  // namespace
