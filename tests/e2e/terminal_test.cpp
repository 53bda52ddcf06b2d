// The run at a terminal: a name's control characters never reach it, and a
// long copy shows its progress on standard error, erased before each line,
// so that the screen ends as the transcript; a redirected run gets the
// transcript byte for byte and no progress at all.
#include "terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// What a pseudo-terminal makes of the program's '\n': CR LF, as a user's
// terminal is set up (ONLCR).
std::string AsTheTerminalGetsIt(const std::string& text) {
  std::string bytes;
  for (const char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// name, the source file's name, the destination folder's, how the terminal
// shows each, and whether a Windows file name can hold them (no C0
// control, and UTF-8 throughout, as Wine gives a Linux name to the
// program)
struct NameRow {
  const char* name;
  std::string source;
  std::string destination;
  std::string sourceShown;
  std::string destinationShown;
  bool windowsName = false;
};

inline void PrintTo(const NameRow& row, std::ostream* out) { *out << row.name; }

const NameRow kNames[] = {
    {"TitleSequence",
     "\x1b]0;PWNED\a"
     "x.jpg",
     "temp", "?]0;PWNED?x.jpg", "temp"},
    {"LineEnd", "a\nreading fake.jpg", "temp", "a?reading fake.jpg", "temp"},
    {"DeleteAndTabInTheDestination", "PIC001.JPG", "t\x7fmp\tx", "PIC001.JPG", "t?mp?x"},
    // CSI, OSC and NEL as UTF-8 characters, one '?' each, in the source's
    // name and the destination's
    {"C1ControlsInUtf8",
     "a\xc2\x9b"
     "31mb\xc2\x9d"
     "0;t\xc2\x85"
     "c.jpg",
     "t\xc2\x9b"
     "2J",
     "a?31mb?0;t?c.jpg", "t?2J", true},
    // a raw CSI byte, a character cut short, '/' written long in two bytes
    // and in three, a surrogate: one '?' for each byte
    {"BytesThatAreNotUtf8",
     "\x9b"
     "31mx\xe2\x80"
     "y\xc0\xafz\xe0\x80\xafw\xed\xa0\x80.jpg",
     "temp", "?31mx??y??z???w???.jpg", "temp"},
    // a right-to-left override that would show "PICexe.jpg" backwards, and
    // the isolates and embeddings around it
    {"BidirectionalOverridesAndIsolates",
     "PIC\xe2\x80\xae"
     "gpj.exe\xe2\x81\xa6"
     "x\xe2\x80\xaa\xe2\x81\xa9\xe2\x80\xac.jpg",
     "temp", "PIC?gpj.exe?x???.jpg", "temp", true},
    // the marks that show nothing of their own: zero-width space,
    // non-joiner and joiner, the left-to-right and right-to-left marks
    // (U+200B to U+200F), the Arabic letter mark (U+061C), the word joiner
    // (U+2060) and the byte order mark (U+FEFF), in the source and the
    // destination
    {"ZeroWidthAndDirectionMarks",
     "PIC\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f"
     "1\xd8\x9c\xe2\x81\xa0"
     "\xef\xbb\xbf.jpg",
     "te\xe2\x80\x8bmp", "PIC?????1???.jpg", "te?mp", true},
    // letters of two bytes, three and four, and the characters nearest the
    // controls and the marks, which stay as they are, beside a control; not
    // under Wine, whose console shows such a letter's bytes each as a
    // letter of its own
    {"LettersStayAsTheyAre",
     "caf\xc3\xa9\xc2\x9b \xe5\x86\x99 \xc2\xa0\xe2\x80\xa9\xe2\x81\xaa\xf0\x9f\x93\xb7"
     "\xd8\x9b\xe2\x80\x8a\xe2\x80\x90\xe2\x81\x9f\xef\xbb\xbc.jpg",
     "t\xc3\xa9mp",
     "caf\xc3\xa9? \xe5\x86\x99 \xc2\xa0\xe2\x80\xa9\xe2\x81\xaa\xf0\x9f\x93\xb7"
     "\xd8\x9b\xe2\x80\x8a\xe2\x80\x90\xe2\x81\x9f\xef\xbb\xbc.jpg",
     "t\xc3\xa9mp"},
};

class TerminalNames : public TolvexTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(TerminalNames, AreShownWithQuestionMarksOnATerminalAndAsTheyAreRedirected) {
  const NameRow& row = GetParam();
  if (TargetIsWindows() && !row.windowsName) {
    GTEST_SKIP() << "no Windows file name holds these bytes";
  }
  if (!HaveTerminal()) GTEST_SKIP() << "the system gives no pseudo-terminal";
  const std::int64_t mtime = UtcTime(1998, 7, 14, 9, 5, 32);
  MakeFile("a/" + row.source, Picture(3000, 1), mtime);
  MakeDir(row.destination + "-redirected");
  if (row.destination != "temp") MakeDir(row.destination);
  const std::string copy = "/19980714090532.jpg";
  const auto transcript = [&](const std::string& source, const std::string& destination) {
    return Banner() + ReadingWriting("a/" + source, destination + copy) + Counted(1) + Pause();
  };

  TerminalRun shown =
      RunOnTerminal(root_, {Shown("a/"), row.destination}, {}, OnTerminal::kOutput);
  const RunResult redirected =
      RunTolvex(root_, {Shown("a/"), row.destination + "-redirected"});

  const std::string onTerminal = transcript(row.sourceShown, row.destinationShown);
  if (TargetIsWindows()) {
    // Wine's console draws the screen with escape sequences of its own.
    shown.bytes = WithoutWinesNotes(shown.bytes);
    EXPECT_EQ(ScreenOf(shown.bytes), onTerminal) << shown.bytes;
  } else {
    EXPECT_EQ(FirstControlByte(shown.bytes), -1) << shown.bytes;
    EXPECT_EQ(shown.bytes, AsTheTerminalGetsIt(onTerminal));
  }
  EXPECT_EQ(TargetIsWindows() ? WithoutWinesNotes(shown.result.errors) : shown.result.errors, "");
  EXPECT_EQ(shown.result.status, 0);
  EXPECT_EQ(redirected.output,
            OnScreen(transcript(row.source, row.destination + "-redirected")));
  EXPECT_EQ(redirected.status, 0);
  ExpectCopy(Path(row.destination + copy), Picture(3000, 1), mtime);
  ExpectCopy(Path(row.destination + "-redirected" + copy), Picture(3000, 1), mtime);
}

INSTANTIATE_TEST_SUITE_P(Names, TerminalNames, ::testing::ValuesIn(kNames), ParamName<NameRow>);

// A video of 4 MB read at about 1.6 MB/s (strace holds each read of it
// back), after a small picture: the copy takes about 2.5 s.
constexpr std::size_t kVideoBytes = 4000000;
constexpr char kSlowReads[] = "read,pread64:delay_exit=40000";

// A row with each run of digits as one '9': the shape of a line.
std::string ShapeOf(const std::string& row) {
  std::string shape;
  for (const char c : row) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit || shape.empty() || shape.back() != '9') shape += digit ? '9' : c;
  }
  return shape;
}

// Whether `row` is a progress line of the 4 MB video, `copied` files
// before it: "1.7 MB of 4.0 MB  1.6 MB/s  0:00:02 left  1 file copied".
bool IsProgressLine(const std::string& row, int copied) {
  const std::string count = copied == 1 ? "  1 file copied" : "  0 files copied";
  const std::string::size_type size = row.find(" MB of 4.0 MB  ");
  return size != std::string::npos && row.size() > count.size() &&
         row.compare(row.size() - count.size(), count.size(), count) == 0 &&
         (ShapeOf(row) == ShapeOf("9.9 MB of 9.9 MB  9.9 MB/s  9:9:9 left" + count) ||
          ShapeOf(row) == ShapeOf("9.9 MB of 9.9 MB  9.9 KB/s  9:9:9 left" + count));
}

// How many times the terminal showed a progress line.
int ProgressLines(const std::string& bytes, int copied) {
  std::vector<std::string> rows;
  ScreenOf(bytes, &rows);
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
    return IsProgressLine(row, copied);
  }));
}

class TerminalProgress : public TolvexTest {
 protected:
  void SetUp() override {
    TolvexTest::SetUp();
    MakeFile("a/PIC001.JPG", Picture(40000, 1), UtcTime(2001, 3, 5, 7, 8, 9));
    MakeFile("a/MOV002.JPG", Picture(kVideoBytes, 2), UtcTime(2001, 3, 5, 7, 8, 16));
    const std::vector<std::string> order = ListingOrder(Path("a"));
    before_ = order.front() == "PIC001.JPG" ? 1 : 0;
    transcript_ =
        Banner() +
        InListingOrder(Path("a"), {{"PIC001.JPG", Copied("PIC001.JPG", "20010305070809.jpg")},
                                   {"MOV002.JPG", Copied("MOV002.JPG", "20010305070816.jpg")}}) +
        Counted(2) + Pause();
  }

  // The run with the video's reads held back, `more` injected besides, on
  // `streams` of a terminal (and on `errorsFile`, when given), with `base`'s
  // program and environment.
  TerminalRun SlowRun(OnTerminal streams, const std::vector<std::string>& more = {},
                      const std::string& errorsFile = "",
                      const RunOptions& base = RunOptions()) const {
    RunOptions options = base;
    options.errorsFile = errorsFile;
    const std::string video = Path("a/MOV002.JPG");
    const std::string log = Path("strace.log");
    TerminalRun slow = RunOnTerminal(
        root_, {Shown("a/"), Shown("temp")}, options, streams,
        [&](const std::string& device, RunOptions* run) {
          std::vector<std::string> injections = {kSlowReads};
          injections.insert(injections.end(), more.begin(), more.end());
          run->under = Strace({video, device}, "read,pread64,write", injections, log);
          // Only the traced calls stop the program: Wine makes a great
          // many others.
          run->under.insert(run->under.begin() + 1, "--seccomp-bpf");
        });
    if (TargetIsWindows()) slow.bytes = WithoutWinesNotes(slow.bytes);
    return slow;
  }

  void ExpectBothCopied() const {
    ExpectCopy(Path("temp/20010305070809.jpg"), Picture(40000, 1), UtcTime(2001, 3, 5, 7, 8, 9));
    ExpectCopy(Path("temp/20010305070816.jpg"), Picture(kVideoBytes, 2),
               UtcTime(2001, 3, 5, 7, 8, 16));
  }

  int before_ = 0;  // copies before the video's, in listing order
  std::string transcript_;
};

#define NEED_A_SLOW_COPY_AT_A_TERMINAL()                                        \
  do {                                                                          \
    if (!Have("strace")) GTEST_SKIP() << "strace is not installed";             \
    if (!HaveTerminal()) GTEST_SKIP() << "the system gives no pseudo-terminal"; \
  } while (false)

TEST_F(TerminalProgress, OnTheTerminalOfBothStreamsTheScreenEndsAsTheTranscript) {
  NEED_A_SLOW_COPY_AT_A_TERMINAL();
  const TerminalRun run = SlowRun(OnTerminal::kBoth);

  EXPECT_GE(ProgressLines(run.bytes, before_), 2) << run.bytes;
  if (!TargetIsWindows()) {  // Wine's console writes escape sequences of its own
    EXPECT_EQ(FirstControlByte(run.bytes), -1);
  }
  EXPECT_EQ(ScreenOf(run.bytes), transcript_) << run.bytes;
  EXPECT_EQ(run.result.status, 0);
  ExpectBothCopied();
}

TEST_F(TerminalProgress, OnAStandardErrorOfItsOwnNoneReachesStandardOutput) {
  NEED_A_SLOW_COPY_AT_A_TERMINAL();
  const TerminalRun run = SlowRun(OnTerminal::kErrors);

  EXPECT_EQ(run.result.output, OnScreen(transcript_));
  EXPECT_GE(ProgressLines(run.bytes, before_), 2) << run.bytes;
  EXPECT_EQ(ScreenOf(run.bytes), "") << "the last progress line was not erased: " << run.bytes;
  EXPECT_EQ(run.result.status, 0);
  ExpectBothCopied();
}

TEST_F(TerminalProgress, AStandardErrorRedirectedToAFileStaysEmpty) {
  NEED_A_SLOW_COPY_AT_A_TERMINAL();
  const TerminalRun run = SlowRun(OnTerminal::kOutput, {}, Path("errors.txt"));

  EXPECT_EQ(TargetIsWindows() ? WithoutWinesNotes(ReadAll(Path("errors.txt")))
                              : ReadAll(Path("errors.txt")),
            "");
  EXPECT_EQ(ScreenOf(run.bytes), transcript_) << run.bytes;
  EXPECT_EQ(ProgressLines(run.bytes, before_), 0) << run.bytes;
  // Wine's console writes the lines with escape sequences of its own.
  if (!TargetIsWindows()) {
    EXPECT_EQ(run.bytes, AsTheTerminalGetsIt(transcript_));
  }
  EXPECT_GE(CalledIn(Path("strace.log"), "read") + CalledIn(Path("strace.log"), "pread64"), 60)
      << "the video was not read under strace";
  EXPECT_EQ(run.result.status, 0);
  ExpectBothCopied();
}

// Standard error refuses its first writes (EIO, as a terminal that has gone
// away gives): the run, its lines and its copies are as ever, and the
// progress is drawn again once the terminal takes it.
TEST_F(TerminalProgress, AFailedWriteToStandardErrorChangesNothingElse) {
  NEED_A_SLOW_COPY_AT_A_TERMINAL();
  if (TargetIsWindows()) GTEST_SKIP() << "Wine's console, not the program, writes to the terminal";
  const TerminalRun run = SlowRun(OnTerminal::kErrors, {"write:error=EIO:when=1..2"});

  ASSERT_EQ(InjectedIn(Path("strace.log"), "write"), 2);
  EXPECT_EQ(run.result.output, OnScreen(transcript_));
  EXPECT_GE(ProgressLines(run.bytes, before_), 1) << run.bytes;
  EXPECT_EQ(ScreenOf(run.bytes), "") << run.bytes;
  EXPECT_EQ(run.result.status, 0);
  ExpectBothCopied();
}

// Every progress drawing and erasure refused, from the first on (the seam
// fails them, on both layers, as a terminal that has gone away refuses
// them): the progress is lost, and nothing else; the screen ends as the
// transcript, the copies and the status are the run's.
TEST_F(TerminalProgress, ARefusedProgressIsLostAlone) {
  NEED_A_SLOW_COPY_AT_A_TERMINAL();
  RunOptions seam;
  seam.program = SeamedProgram();
  if (!Exists(seam.program)) {
    GTEST_SKIP() << seam.program << ", the test build with the fault seam, is missing";
  }
  seam.environment = {"TOLVEX_FAULT=WriteProgressText 1+ failed", "TOLVEX_FAULT_MET=fault-met"};

  const TerminalRun run = SlowRun(OnTerminal::kBoth, {}, "", seam);

  ASSERT_TRUE(Exists(Path("fault-met"))) << "no progress was drawn to refuse";
  EXPECT_EQ(ProgressLines(run.bytes, before_), 0) << run.bytes;
  EXPECT_EQ(ScreenOf(run.bytes), transcript_) << run.bytes;
  EXPECT_EQ(run.result.status, 0);
  ExpectBothCopied();
}

// The copies' read-back held back (strace delays each of its requests to
// the disk, which the run makes only to read a flushed copy back: each
// io_uring_enter of its ring of reads, or each pread64 where the system
// gives it no ring): while the run waits for it, the line says so, with the
// bytes read back of those to read back, and the screen still ends as the
// transcript.
TEST_F(TerminalProgress, TheWaitForTheReadBackSaysVerifying) {
  NEED_A_SLOW_COPY_AT_A_TERMINAL();
  if (TargetIsWindows()) GTEST_SKIP() << "Wine reads through pread64 for itself too";
  const std::string log = Path("strace.log");
  const TerminalRun run = RunOnTerminal(
      root_, {Shown("a/"), Shown("temp")}, RunOptions(), OnTerminal::kBoth,
      [&](const std::string& /*device*/, RunOptions* options) {
        options->under =
            Strace({}, "pread64,io_uring_enter",
                   {"pread64:delay_exit=400000", "io_uring_enter:delay_exit=100000"}, log);
      });

  // Reads of 128 KiB through the ring (thirty-one for the video), or of a
  // MiB one after the other (four).
  ASSERT_GE(CalledIn(log, "io_uring_enter") + CalledIn(log, "pread64"), 4)
      << "the video was not read back under strace";
  std::vector<std::string> rows;
  ScreenOf(run.bytes, &rows);
  const long verifying = std::count_if(rows.begin(), rows.end(), [](const std::string& row) {
    return row.rfind("verifying ", 0) == 0 && row.find(" MB of 4.0 MB  ") != std::string::npos &&
           row.find(" copied") != std::string::npos;
  });
  EXPECT_GE(verifying, 2) << run.bytes;
  EXPECT_EQ(ProgressLines(run.bytes, before_), 0) << "a copy's line while nothing was copied";
  EXPECT_EQ(FirstControlByte(run.bytes), -1);
  EXPECT_EQ(ScreenOf(run.bytes), transcript_) << run.bytes;
  EXPECT_EQ(run.result.status, 0);
  ExpectBothCopied();
}

}  // namespace

namespace {

// A whole card's copy (tolvex-card) shows one line for the card, from its
// first second on, over its runs: the card's bytes and files done of its
// total, the pace and the time left, and erases it before each line, so
// that the screen at the end holds the runs' lines and the verdict alone.
// The video's reads are held back, so that the copy runs for seconds.
TEST_F(TerminalProgress, AWholeCardShowsOneLineForTheCard) {
  NEED_A_SLOW_COPY_AT_A_TERMINAL();
  PutFile("card/DCIM/100MSDCF/PIC001.JPG", Picture(40000, 1), UtcTime(2001, 3, 5, 7, 8, 9));
  PutFile("card/DCIM/101MSDCF/MOV002.MP4", Picture(kVideoBytes, 2), UtcTime(2001, 3, 5, 7, 8, 16));
  MakeDir("pictures");
  RunOptions options;
  options.program = CardProgram();
  const std::string log = Path("strace.log");
  TerminalRun run = RunOnTerminal(
      root_, {Shown("card/"), Shown("pictures")}, options, OnTerminal::kBoth,
      [&](const std::string& device, RunOptions* slow) {
        slow->under = Strace({Path("card/DCIM/101MSDCF/MOV002.MP4"), device},
                             "read,pread64,write", {kSlowReads}, log);
        slow->under.insert(slow->under.begin() + 1, "--seccomp-bpf");
      });
  if (TargetIsWindows()) run.bytes = WithoutWinesNotes(run.bytes);

  std::vector<std::string> rows;
  ScreenOf(run.bytes, &rows);
  const long lines = std::count_if(rows.begin(), rows.end(), [](const std::string& row) {
    return ShapeOf(row) == ShapeOf("9.9 MB of 9.9 MB  9 of 9 files  9.9 MB/s  9:9:9 left") ||
           ShapeOf(row) == ShapeOf("9.9 MB of 9.9 MB  9 of 9 files  9.9 KB/s  9:9:9 left") ||
           ShapeOf(row) == ShapeOf("9.9 MB of 9.9 MB  9 of 9 files  9.9 KB/s  -:--:-- left");
  });
  EXPECT_GE(lines, 2) << run.bytes;
  const std::string transcript =
      Banner() + Lines({"copying the .jpg files of " + Shown("card/DCIM/100MSDCF/")}) +
      ReadingWriting("card/DCIM/100MSDCF/PIC001.JPG", "pictures/20010305070809.jpg") +
      Counted(1) + "\n" + Lines({"copying the .mp4 files of " + Shown("card/DCIM/101MSDCF/")}) +
      ReadingWriting("card/DCIM/101MSDCF/MOV002.MP4", "pictures/20010305070816.mp4") +
      Counted(1) +
      Lines({"",
             "The card is copied: every file of its picture folders is in " + Shown("pictures/"),
             "2 files, 2 copied now and 0 there already.", "You may format the card."}) +
      Pause();
  EXPECT_EQ(ScreenOf(run.bytes), transcript) << run.bytes;
  EXPECT_EQ(run.result.status, 0);
}

}  // namespace
