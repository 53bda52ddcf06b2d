// What only the Windows build does, run under Wine: the typical run with
// drive letters, and names made with the offset from UTC in force when the
// program runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using Names = std::vector<std::string>;

class Windows : public TolvexTest {
 protected:
  void SetUp() override {
    if (!TargetIsWindows()) GTEST_SKIP() << "Windows only";
    TolvexTest::SetUp();
  }
};

// Drive a: is a fixture folder, mapped in the prefix's dosdevices; c:\temp
// is a fresh folder in its drive_c.
class WindowsDrives : public Windows {
 protected:
  void SetUp() override {
    Windows::SetUp();
    if (IsSkipped()) return;
    driveA_ = WinePrefix() + "/dosdevices/a:";
    cTemp_ = WinePrefix() + "/drive_c/temp";
    if (Exists(driveA_) || Exists(cTemp_)) {
      driveA_.clear();
      cTemp_.clear();
      GTEST_SKIP() << "a: or c:\\temp is already in use in " << WinePrefix();
    }
    ASSERT_EQ(symlink(Path("a").c_str(), driveA_.c_str()), 0) << driveA_;
    ASSERT_EQ(mkdir(cTemp_.c_str(), 0777), 0) << cTemp_;
  }

  void TearDown() override {
    if (!driveA_.empty()) unlink(driveA_.c_str());
    if (!cTemp_.empty()) {
      EmptyFolder(cTemp_);
      rmdir(cTemp_.c_str());
    }
    Windows::TearDown();
  }

  std::string driveA_;
  std::string cTemp_;
};

TEST_F(WindowsDrives, TheTypicalRunFromDriveAToCTemp) {
  const std::string picture = Picture(40000, 1);
  const std::int64_t mtime = UtcTime(1998, 7, 14, 9, 5, 32);  // the run is in UTC
  MakeFile("a/PIC001.JPG", picture, mtime);

  const RunResult result = RunTolvex(root_, {"a:\\", "c:\\temp"});

  EXPECT_EQ(result.output,
            OnScreen(Banner()) +
            "reading a:\\PIC001.JPG\r\n"
            "writing c:\\temp\\19980714090532.jpg\r\n" +
            OnScreen(Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0);
  ExpectCopy(cTemp_ + "/19980714090532.jpg", picture, mtime);
  EXPECT_EQ(FolderNames(cTemp_), Names{"19980714090532.jpg"});
}

// A card written on Linux or a Mac may hold names that Windows keeps for
// its devices: made whole, such a path was the device (\\.\AUX), and the
// picture was reported as unable to be opened. Each copies from a card
// folder on a drive; and so does a name that ends in a dot (taken up by a
// run over the extension left empty), which making it whole stripped, so
// that another name was opened, or none.
TEST_F(WindowsDrives, DeviceNamesAndANameEndingInADotCopyFromACard) {
  MakeDir("a/DCIM");
  MakeDir("a/DCIM/100MSDCF");
  const char* const names[] = {"aux.jpg", "con.jpg", "nul.jpg", "prn.jpg", "COM1.jpg", "lpt1.jpg"};
  const std::int64_t first = UtcTime(1998, 7, 14, 9, 5, 32);
  std::map<std::string, std::string> lines;
  std::int64_t mtime = first;
  for (const char* name : names) {
    MakeFile(std::string("a/DCIM/100MSDCF/") + name, Picture(1000, static_cast<unsigned>(mtime)),
             mtime);
    lines[name] = Lines({std::string("reading a:\\DCIM\\100MSDCF\\") + name,
                         "writing c:\\temp\\" + StampOf(mtime) + ".jpg"});
    mtime += 2;
  }

  const RunResult result = RunTolvex(root_, {"a:\\DCIM\\100MSDCF", "c:\\temp"});

  EXPECT_EQ(result.output, OnScreen(Banner() + InListingOrder(Path("a/DCIM/100MSDCF"), lines) +
                                    Counted(6) + Pause()));
  EXPECT_EQ(result.status, 0);
  mtime = first;
  for (std::size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    ExpectCopy(cTemp_ + "/" + StampOf(mtime) + ".jpg", Picture(1000, static_cast<unsigned>(mtime)),
               mtime);
    mtime += 2;
  }

  EmptyFolder(cTemp_);
  MakeFile("a/DCIM/100MSDCF/name.", Picture(1000, 1), first);

  const RunResult dotted = RunTolvex(root_, {"a:\\DCIM\\100MSDCF", "c:\\temp", ""});

  // The folder's own entries . and .. end in a dot too, and are reported
  // as every folder whose name matches is.
  EXPECT_EQ(dotted.output,
            OnScreen(Banner() +
                     Lines({UnableToOpen("."), UnableToOpen(".."),
                            "reading a:\\DCIM\\100MSDCF\\name.",
                            "writing c:\\temp\\" + StampOf(first) + "."}) +
                     Counted(1) +
                     LeftBehindReport({{UnableToOpen("a:\\DCIM\\100MSDCF\\."), "Access denied."},
                                       {UnableToOpen("a:\\DCIM\\100MSDCF\\.."), "Access denied."}}) +
                     Pause()));
  EXPECT_EQ(dotted.status, 2);
  ExpectCopy(cTemp_ + "/" + StampOf(first) + ".", Picture(1000, 1), first);
  EXPECT_EQ(FolderNames(cTemp_), Names{StampOf(first) + "."});
}

// Seconds east of UTC in force in `zone` at `moment`.
long OffsetAt(const char* zone, std::time_t moment) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TZ", zone, 1);
  tzset();
  std::tm local{};
  localtime_r(&moment, &local);
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  return local.tm_gmtoff;
}

TEST_F(Windows, NamesUseTheOffsetInForceWhenTheProgramRuns) {
  const char* zone = "Europe/Berlin";
  const std::time_t now = std::time(nullptr);
  const long offsetNow = OffsetAt(zone, now);
  // A file from the other season than today's, so that the two offsets differ.
  std::time_t mtime = UtcTime(2020, 1, 15, 12, 0, 0);
  if (OffsetAt(zone, mtime) == offsetNow) mtime = UtcTime(2020, 7, 15, 12, 0, 0);
  ASSERT_NE(OffsetAt(zone, mtime), offsetNow) << "no daylight saving in " << zone;
  const std::string stamp = StampOf(mtime + offsetNow);
  MakeFile("a/PIC001.JPG", Picture(1000, 1), mtime);
  RunOptions berlin;
  berlin.zone = zone;

  const RunResult result = RunTolvex(root_, {Shown("a/"), Shown("temp")}, berlin);

  EXPECT_EQ(result.output, OnScreen(Banner() +
                                    Lines({"reading " + Shown("a/PIC001.JPG"),
                                           "writing " + Shown("temp/" + stamp + ".jpg")}) +
                                    Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0);
  ExpectCopy(Path("temp/" + stamp + ".jpg"), Picture(1000, 1), mtime);  // the exact instant
}

}  // namespace

namespace {

const std::int64_t kMtime = UtcTime(1998, 7, 14, 9, 5, 32);

// Folder and file names in any language, whatever the system's code page
// (Wine takes it from LC_ALL): the program's manifest makes its ANSI
// functions take and give UTF-8.
struct CodePage {
  const char* locale;
  const char* source;       // folders and the picture, in UTF-8
  const char* destination;
  const char* picture;
  const char* lookalike;    // a folder a lossy conversion would write to instead
};

inline void PrintTo(const CodePage& page, std::ostream* out) { *out << page.locale; }

class WindowsCodePages : public Windows, public ::testing::WithParamInterface<CodePage> {};

TEST_P(WindowsCodePages, FoldersAndNamesArriveAsTyped) {
  const CodePage& c = GetParam();
  if (!HaveLocale(c.locale)) GTEST_SKIP() << c.locale << " is not made (localedef)";
  MakeDir(c.source);
  MakeDir(c.destination);
  if (*c.lookalike != '\0') MakeDir(c.lookalike);
  MakeFile(std::string(c.source) + "/" + c.picture, Picture(1000, 1), kMtime);
  RunOptions options;
  options.locale = c.locale;

  const RunResult result = RunTolvex(root_, {c.source, c.destination}, options);

  const std::string copy = std::string(c.destination) + "/19980714090532.jpg";
  EXPECT_EQ(result.output,
            OnScreen(Banner() +
                     Lines({"reading " + Shown(std::string(c.source) + "/" + c.picture),
                            "writing " + Shown(copy)}) +
                     Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0);
  ExpectCopy(Path(copy), Picture(1000, 1), kMtime);
  if (*c.lookalike != '\0') {
    EXPECT_EQ(FolderNames(Path(c.lookalike)), Names{});
  }
}

// locale (code page), source folder, destination folder, picture, lookalike
const CodePage kCodePages[] = {
    // 表 ends in 0x5C, the byte of '\', in code page 932
    {"ja_JP.UTF-8", "表", "表写真", "表.jpg", ""},
    // none of these are in code page 1252
    {"en_US.UTF-8", "Фото", "写真", "Снимок.jpg", ""},
    // code page 1251 has no é: its best fit would be Jose
    {"ru_RU.UTF-8", "Jos\xc3\xa9 disk", "Jos\xc3\xa9", "PIC001.JPG", "Jose"},
};

std::string LocaleName(const ::testing::TestParamInfo<CodePage>& param) {
  return std::string(param.param.locale).substr(0, 5);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsCodePages, ::testing::ValuesIn(kCodePages), LocaleName);

// A camera disk is FAT, where every file also has a short (8.3) name, and
// the system matches a pattern against both: *.jpg finds x.jpgx through
// X~1.JPG. Only the names themselves count. Wine makes short names the
// same way.
TEST_F(Windows, OnlyNamesThatEndInTheExtensionAreTakenNotTheirShortNames) {
  MakeFile("a/PIC001.JPG", Picture(1000, 1), kMtime);
  MakeFile("a/x.jpgx", Picture(1000, 2), kMtime + 1);
  MakeFile("a/y.jpg_old", Picture(1000, 3), kMtime + 2);
  MakeFile("a/IMG.jpg_original", Picture(1000, 4), kMtime + 3);

  const RunResult result = Run();

  EXPECT_EQ(result.output, OnScreen(Banner() + Copied("PIC001.JPG", "19980714090532.jpg") +
                                    Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(FolderNames(Path("temp")), Names{"19980714090532.jpg"});
}

// name, arguments (as the C run-time hands them on), expected output, status
struct Arguments {
  const char* name;
  std::vector<std::string> arguments;
  std::string expected;
  int status;
};

TEST_F(Windows, QuotesInTheArguments) {
  MakeFile("a/PIC001.JPG", Picture(1000, 1), kMtime);
  const std::string copied = Banner() + Copied("PIC001.JPG", "19980714090532.jpg") + Counted(1) +
                             Pause();
  const Arguments cases[] = {
      // cmd's completion writes "c:\my pictures\", which the C run-time
      // hands on as c:\my pictures"
      {"a quoted folder ending in \\", {"a\\", "temp\""}, copied, 0},
      {"a quoted source ending in \\", {"a\"", "temp"}, copied, 0},
      // "a:\" c:\temp is one argument to the C run-time
      {"a quote that swallows the next argument", {"a\\\" temp"}, Banner() + Help() + Pause(), 0},
  };
  for (const Arguments& c : cases) {
    EmptyFolder(Path("temp"));
    const RunResult result = RunTolvex(root_, c.arguments);
    EXPECT_EQ(result.output, OnScreen(c.expected)) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    if (c.status == 0 && c.expected == copied) {
      ExpectCopy(Path("temp/19980714090532.jpg"), Picture(1000, 1), kMtime);
    }
  }
}

// A virus scanner, an indexer or a sync client opens new files as they come.
// The copy in the making is open with the right to delete it from the
// start, so such a program cannot open it without sharing that right, and
// one that shares it does not hold up the move to its name.
struct Holding {
  const char* name;
  const char* share;  // the holder's sharing
  const char* says;   // what the holder reports
};

inline void PrintTo(const Holding& holding, std::ostream* out) { *out << holding.name; }

class WindowsHeldCopies : public Windows, public ::testing::WithParamInterface<Holding> {};

TEST_P(WindowsHeldCopies, AProgramOpeningTheCopyInTheMakingNeverHoldsUpTheRun) {
  const std::string holder = WindowsHolder();
  if (!Exists(holder)) GTEST_SKIP() << "no holder program was built at " << holder;
  const std::string picture = Picture(64 << 20, 1);
  MakeFile("a/PIC001.JPG", picture, kMtime);
  Child held = StartProgram(root_, "wine", {holder, "temp", "3000", GetParam().share});
  const std::string ready = ReadOutputUntil(&held, "waiting");

  const RunResult result = Run();
  const RunResult holding = FinishTolvex(&held, ready);

  EXPECT_EQ(result.output, OnScreen(Banner() + Copied("PIC001.JPG", "19980714090532.jpg") +
                                    Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(holding.output, OnScreen("waiting\n" + std::string(GetParam().says) + "\n"));
  ExpectCopy(Path("temp/19980714090532.jpg"), picture, kMtime);
  EXPECT_EQ(FolderNames(Path("temp")), Names{"19980714090532.jpg"});  // no temporary file left
}

// name, the holder's sharing, what it reports
const Holding kHoldings[] = {
    {"WithoutSharingDelete", "nodelete", "refused"},
    {"SharingDeleteThroughout", "delete", "held"},
};

INSTANTIATE_TEST_SUITE_P(Windows, WindowsHeldCopies, ::testing::ValuesIn(kHoldings),
                         ParamName<Holding>);

}  // namespace
