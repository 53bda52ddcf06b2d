// What the Windows program does, under Wine, with names beyond the ANSI
// code page, on a console pane, at its closing pause, and with the copies
// in the making that a crash of the machine leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace {

using Names = std::vector<std::string>;

const std::int64_t kTen = UtcTime(2004, 1, 1, 10, 0, 0);

class WindowsWide : public TolvexTest {
 protected:
  void SetUp() override {
    if (!TargetIsWindows()) GTEST_SKIP() << "Windows only";
    TolvexTest::SetUp();
  }

  // The program as Windows before 10 version 1903 runs it: its manifest's
  // activeCodePage is made a value no Windows knows, so Wine, like those
  // systems, ignores it and the ANSI code page stays the locale's. Gives
  // its path, or empty when the program holds no such manifest.
  std::string LegacyProgram() const {
    const char* program = std::getenv("TOLVEX_PROGRAM");
    if (program == nullptr) return "";
    std::ifstream in(program, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string value = "UTF-8</activeCodePage>";
    const std::string::size_type at = bytes.find(value);
    if (at == std::string::npos) return "";
    bytes.replace(at, 5, "UTF-0");
    const std::string legacy = Path("legacy.exe");
    std::ofstream out(legacy, std::ios::binary);
    out << bytes;
    return out ? legacy : "";
  }
};

// One picture of the table: its name and its hour on 1 January 2004.
struct NamedPicture {
  const char* name;
  int hour;
};

struct LegacyNames {
  const char* name;
  const char* locale;  // LC_ALL, which gives Wine its ANSI code page
  std::vector<NamedPicture> pictures;
};

inline void PrintTo(const LegacyNames& row, std::ostream* out) { *out << row.name; }

class WindowsLegacyNames : public WindowsWide, public ::testing::WithParamInterface<LegacyNames> {};

// Under an ANSI code page a name outside it comes back from the ANSI
// listing best-fitted (e-macron as e), so one picture was copied under
// another's time, or not found at all. Each picture is copied under its
// own time, with its own bytes.
TEST_P(WindowsLegacyNames, EveryPictureIsCopiedUnderItsOwnTimeWithItsOwnBytes) {
  const LegacyNames& row = GetParam();
  if (!HaveLocale(row.locale)) GTEST_SKIP() << row.locale << " is not made (localedef)";
  const std::string legacy = LegacyProgram();
  ASSERT_FALSE(legacy.empty()) << "the program's manifest holds no activeCodePage of UTF-8";
  std::map<std::string, std::string> lines;
  Names copies;
  for (std::size_t i = 0; i < row.pictures.size(); ++i) {
    const NamedPicture& picture = row.pictures[i];
    const std::string stamp = StampOf(kTen + (picture.hour - 10) * 3600) + ".jpg";
    MakeFile(std::string("a/") + picture.name, Picture(3000, static_cast<unsigned>(i + 1)),
             kTen + (picture.hour - 10) * 3600);
    lines[picture.name] = Copied(picture.name, stamp);
    copies.push_back(stamp);
  }
  RunOptions options;
  options.program = legacy;
  options.locale = row.locale;

  const RunResult result = Run(options);

  EXPECT_EQ(result.output, OnScreen(Banner() + InListingOrder(Path("a"), lines) +
                                    Counted(static_cast<int>(copies.size())) + Pause()));
  EXPECT_EQ(result.status, 0);
  for (std::size_t i = 0; i < row.pictures.size(); ++i) {
    ExpectCopy(Path("temp/" + copies[i]), Picture(3000, static_cast<unsigned>(i + 1)),
               kTen + (row.pictures[i].hour - 10) * 3600);
  }
  std::sort(copies.begin(), copies.end());
  Names names = FolderNames(Path("temp"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, copies);
}

// name, locale, pictures (name, hour)
const LegacyNames kLegacyNames[] = {
    // under 1252, e-macron's best fit is e
    {"EMacronBesideE", "en_US.UTF-8", {{"e.jpg", 10}, {"\xc4\x93.jpg", 11}}},
    // and Omega's is O
    {"OmegaAlone", "en_US.UTF-8", {{"\xce\xa9.jpg", 12}}},
    // a folder whose every name is outside the code page
    {"JapaneseUnder1252", "en_US.UTF-8", {{"\xe5\x86\x99\xe7\x9c\x9f.jpg", 13}}},
    {"CyrillicUnder932", "ja_JP.UTF-8", {{"\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe.jpg", 14}}},
};

INSTANTIATE_TEST_SUITE_P(Windows, WindowsLegacyNames, ::testing::ValuesIn(kLegacyNames),
                         ParamName<LegacyNames>);

// The arguments too: the C run-time's ANSI ones would name best-fitted
// folders (or none); the program takes the wide command line.
TEST_F(WindowsWide, FoldersOutsideTheCodePageArriveAsTypedWithTheManifestIgnored) {
  if (!HaveLocale("en_US.UTF-8")) GTEST_SKIP() << "en_US.UTF-8 is not made (localedef)";
  const std::string source = "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe";  // Cyrillic, not in 1252
  const std::string destination = "\xe5\x86\x99\xe7\x9c\x9f";     // Japanese
  MakeDir(source);
  MakeDir(destination);
  MakeFile(source + "/PIC001.JPG", Picture(1000, 1), kTen);
  RunOptions options;
  options.program = LegacyProgram();
  ASSERT_FALSE(options.program.empty());
  options.locale = "en_US.UTF-8";

  const RunResult result = RunTolvex(root_, {source, destination}, options);

  EXPECT_EQ(result.output, OnScreen(Banner() +
                                    ReadingWriting(source + "/PIC001.JPG",
                                                   destination + "/" + StampOf(kTen) + ".jpg") +
                                    Counted(1) + Pause()));
  EXPECT_EQ(result.status, 0);
  ExpectCopy(Path(destination + "/" + StampOf(kTen) + ".jpg"), Picture(1000, 1), kTen);
}

// A tmux pane of its own running one command, for what a user sees on a
// console and types there: Wine gives the program a console on it.
class Pane {
 public:
  explicit Pane(const std::string& folder) : socket_(folder + "tmux.socket") {}
  ~Pane() { Sh("tmux -S '" + socket_ + "' kill-server"); }

  // Runs `command` in the pane, and then prints its status. The shell
  // around it outlives a Ctrl+C typed there, which a trap (unlike an
  // ignored signal) leaves the command to take as it would.
  bool Start(const std::string& command) const {
    std::ofstream script(socket_ + ".sh");
    script << "trap : INT\n" << command << "\necho \"status $?\"\nsleep 600\n";
    script.close();
    return Sh("LC_ALL=en_US.UTF-8 tmux -S '" + socket_ +
              "' -f /dev/null new-session -d -x 150 -y 50 'sh " + socket_ + ".sh'");
  }

  // What the pane shows, each row a line, its trailing empty rows dropped.
  std::string Screen() const {
    const std::string file = socket_ + ".screen";
    if (!Sh("tmux -S '" + socket_ + "' capture-pane -p > '" + file + "'")) return "";
    std::ifstream in(file, std::ios::binary);
    std::string screen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (screen.size() >= 2 && screen.compare(screen.size() - 2, 2, "\n\n") == 0) {
      screen.pop_back();
    }
    return screen;
  }

  // Waits, a minute at most, until the pane shows `text`; gives its screen.
  std::string WaitFor(const std::string& text) const {
    std::string screen;
    for (int tries = 0; tries < 600; ++tries) {
      screen = Screen();
      if (screen.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return screen;
  }

  bool Keys(const std::string& keys) const {
    return Sh("tmux -S '" + socket_ + "' send-keys " + keys);
  }

 private:
  std::string socket_;
};

// The screen's rows without those of Wine's own notes on standard error.
std::string WithoutNoteRows(const std::string& screen) {
  std::istringstream rows(screen);
  std::string kept;
  for (std::string row; std::getline(rows, row);) {
    if (row.compare(0, 6, "wine: ") != 0) kept += row + "\n";
  }
  return kept;
}

class WindowsConsole : public WindowsWide {
 protected:
  void SetUp() override {
    WindowsWide::SetUp();
    if (IsSkipped()) return;
    if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
    if (!HaveLocale("en_US.UTF-8")) GTEST_SKIP() << "en_US.UTF-8 is not made (localedef)";
  }

  // The program run on the pane with the fixture's folders, or `destination`.
  // The test build notes in shutdown.txt whether the process's shutdown ran
  // (tests/seam/windows_rules.h).
  std::string Command(const std::string& destination = "temp") const {
    return "cd '" + root_ + "' && TZ=UTC0 LC_ALL=en_US.UTF-8 WINEDEBUG=-all WINEPREFIX='" +
           WinePrefix() + "' TOLVEX_SHUTDOWN_NOTE=shutdown.txt wine '" +
           std::getenv("TOLVEX_PROGRAM") + "' 'a\\' '" + destination + "'";
  }
};

// The C run-time wrote each console line's UTF-8 bytes, which the console
// decoded in another code page (e-acute as two letters); each line is
// given to the console in UTF-16.
TEST_F(WindowsConsole, NamesShowAsTheyAreOnAConsolePane) {
  const std::string name = "\xc3\xa9t\xc3\xa9 \xd0\xa4.jpg";  // e-acute, Cyrillic Ef
  MakeFile("a/" + name, Picture(1000, 1), kTen);
  Pane pane(root_);
  ASSERT_TRUE(pane.Start(Command()));

  const std::string paused = pane.WaitFor("Press enter to continue...");
  ASSERT_TRUE(pane.Keys("Enter"));
  const std::string screen = pane.WaitFor("status ");  // after the row Enter gave

  if (screen.find("Tolvex  v") == std::string::npos) {
    GTEST_SKIP() << "Wine gives the program no console on the pane:\n" << screen;
  }
  EXPECT_EQ(WithoutNoteRows(screen),
            Banner() + Copied(name, StampOf(kTen) + ".jpg") + Counted(1) + Pause() + "\nstatus 0\n")
      << paused;
  ExpectCopy(Path("temp/" + StampOf(kTen) + ".jpg"), Picture(1000, 1), kTen);
  // A run that ends at its pause by Enter exits, shutdown and all.
  if (Exists(Path("shutdown.txt"))) {
    EXPECT_EQ(ReadAll(Path("shutdown.txt")), OnScreen("the process's shutdown ran\n"));
  }
}

// Ctrl+C at the closing pause ended the program with the status of the
// system's own handler, 0 under Wine, after a run that had failed. It ends
// the program with the run's own status, and at once: an exit from the
// console's handler thread, while the main thread waits in the C
// run-time's read of standard input, runs the process's shutdown, which
// may wait for a lock that read holds. The process is terminated, its
// shutdown never run, after the run and before it the same for a run that
// succeeded.
TEST_F(WindowsConsole, CtrlCAtThePauseEndsTheProgramAtOnceWithTheRunsStatus) {
  MakeFile("a/PIC001.JPG", Picture(1000, 1), kTen);
  for (const char* destination : {"missing", "temp"}) {
    const int status = std::string(destination) == "temp" ? 0 : 1;
    Pane pane(root_);
    ASSERT_TRUE(pane.Start(Command(destination)));

    const std::string paused = pane.WaitFor("Press enter to continue...");
    if (status == 1) {
      ASSERT_NE(paused.find("Unable to create destionation file"), std::string::npos) << paused;
    } else {
      ASSERT_NE(paused.find("1 files copied"), std::string::npos) << paused;
    }
    ASSERT_TRUE(pane.Keys("C-c"));
    const std::string screen = pane.WaitFor("status ");

    EXPECT_NE(screen.find("\nstatus " + std::to_string(status) + "\n"), std::string::npos)
        << screen;
    EXPECT_FALSE(Exists(Path("missing")));
    if (!Exists(Path("shutdown.txt"))) {
      GTEST_SKIP() << "the program under test is not the test build, which notes its shutdown";
    }
    EXPECT_EQ(ReadAll(Path("shutdown.txt")), "") << "the process ran its shutdown";
    ASSERT_EQ(unlink(Path("shutdown.txt").c_str()), 0);
  }
  ExpectCopy(Path("temp/" + StampOf(kTen) + ".jpg"), Picture(1000, 1), kTen);
}

// The names in `folder` that are copies in the making.
Names InTheMaking(const std::string& folder) {
  Names names;
  for (const std::string& name : FolderNames(folder)) {
    if (name.compare(0, 8, ".tolvex-") == 0) names.push_back(name);
  }
  return names;
}

// Waits, a minute at most, until `folder` holds a copy in the making.
Names AwaitCopyInTheMaking(const std::string& folder) {
  Names names;
  for (int tries = 0; tries < 60000 && names.empty(); ++tries) {
    names = InTheMaking(folder);
    if (names.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return names;
}

// Windows deletes a copy in the making when its process dies, but not when
// the machine does: modelled by killing the program and its wineserver, so
// that nothing deletes it. The next run removes such leftovers, and never
// a copy that a live run (stopped meanwhile) holds open, though that run
// shares the right to delete it.
TEST_F(WindowsWide, ACrashsCopiesInTheMakingGoWithTheNextRunButNoLiveRunsCopy) {
  const std::string big = Picture(96 << 20, 1);
  MakeFile("a/PIC001.JPG", big, kTen);
  MakeDir("b");
  MakeFile("b/PIC002.JPG", Picture(1000, 2), kTen + 1);

  Child crashed = StartTolvex(root_, {Shown("a/"), Shown("temp")});
  const Names leftovers = AwaitCopyInTheMaking(Path("temp"));
  ASSERT_FALSE(leftovers.empty()) << "the run made no copy in the making";
  ASSERT_TRUE(Sh("wineserver -k9")) << "the wineserver could not be killed";
  SignalTolvex(crashed, SIGKILL);
  (void)FinishTolvex(&crashed);
  // The prefix's server again, its output away from the cases' pipes.
  ASSERT_TRUE(Sh("wineserver -p && wineboot --init"));
  ASSERT_EQ(InTheMaking(Path("temp")), leftovers) << "the crash left no copy in the making";

  Child live = StartTolvex(root_, {Shown("a/"), Shown("temp")});
  const std::string seen = ReadOutputUntil(&live, "writing ");
  const Names making = AwaitCopyInTheMaking(Path("temp"));
  SignalTolvex(live, SIGSTOP);
  EXPECT_EQ(making.size(), 1u) << "the leftovers stayed beside the live run's copy";

  const RunResult other = RunTolvex(root_, {Shown("b/"), Shown("temp")});
  const Names kept = InTheMaking(Path("temp"));
  SignalTolvex(live, SIGCONT);
  const RunResult ended = FinishTolvex(&live, seen);

  EXPECT_EQ(other.status, 0) << other.output;
  EXPECT_EQ(kept, making) << "a live run's copy in the making was removed";
  EXPECT_EQ(ended.output, OnScreen(Banner() + Copied("PIC001.JPG", StampOf(kTen) + ".jpg") +
                                   Counted(1) + Pause()));
  EXPECT_EQ(ended.status, 0);
  ExpectCopy(Path("temp/" + StampOf(kTen) + ".jpg"), big, kTen);
  ExpectCopy(Path("temp/" + StampOf(kTen + 1) + ".jpg"), Picture(1000, 2), kTen + 1);
  Names names = FolderNames(Path("temp"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{StampOf(kTen) + ".jpg", StampOf(kTen + 1) + ".jpg"}));
}

}  // namespace
