// The progress line of a long copy, on standard error.
#include "engine/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/platform.h"

namespace tolvex {

namespace {

using Clock = std::chrono::steady_clock;

// A copy shows its line once it has run this long, and redraws it at most
// this often: often enough to see it move, seldom enough to cost nothing.
constexpr Clock::duration kFirstDrawAfter = std::chrono::seconds(1);
constexpr Clock::duration kRedrawEvery = std::chrono::milliseconds(250);
// The pace is that of the last two to four seconds of the run: a disk that
// takes the first gigabyte into memory fast and then writes at its own pace
// shows that pace soon.
constexpr Clock::duration kPaceWindow = std::chrono::seconds(2);

// The run's bytes written by a moment.
struct Sample {
  Clock::time_point at;
  std::uint64_t bytes = 0;
};

// The progress of the run. Only the run's own thread, which writes every
// console line, touches it.
struct ProgressState {
  bool terminal = false;  // standard error is one
  bool copying = false;   // a copy is under way, and there is a terminal
  bool waiting = false;   // the run waits for a flush and read-back, and there is one
  std::uint64_t size = 0;
  long long copied = 0;
  std::uint64_t endedBytes = 0;  // of the run's copies ended
  Clock::time_point copyStarted;
  Clock::time_point drawnAt;
  bool drawnForCopy = false;
  std::size_t onScreen = 0;  // characters of the line on the screen; 0: none there
  Sample older;              // the pace is measured from here
  Sample newer;              // and from here once the older one is too old
  // A whole card's copy: the files and bytes of all its runs, and those
  // done with so far.
  bool card = false;
  CardFigures cardFigures;
  Clock::time_point cardStarted;
};

ProgressState& State() {
  static ProgressState state TOLVEX_RUN_THREAD_ONLY;
  return state;
}

// The bytes moved so far, of the run, or within a card's copy of the card,
// with `done` of the copy under way.
std::uint64_t MovedBytes(const ProgressState& progress, std::uint64_t done) {
  return (progress.card ? progress.cardFigures.bytesDone : progress.endedBytes) + done;
}

// Whether the line may be drawn now: the copy (or the wait, or within a
// card's copy the card's) has run long enough, and the last drawing is old
// enough.
bool DrawingDue(const ProgressState& progress, Clock::time_point now) {
  const Clock::time_point began = progress.card ? progress.cardStarted : progress.copyStarted;
  return now - began > kFirstDrawAfter &&
         (!progress.drawnForCopy || now - progress.drawnAt >= kRedrawEvery);
}

void MoveSamples(Clock::time_point now, std::uint64_t runBytes) {
  ProgressState& progress = State();
  if (now - progress.newer.at >= kPaceWindow) {
    progress.older = progress.newer;
    progress.newer = Sample{now, runBytes};
  }
}

// `value` in hundredths, as "12.34", or tenths, as "12.3".
std::string Decimal(std::uint64_t value, bool hundredths) {
  const std::uint64_t scale = hundredths ? 100 : 10;
  std::string fraction = std::to_string(value % scale);
  if (hundredths && fraction.size() < 2) {
    fraction.insert(0, 1, '0');
  }
  return std::to_string(value / scale) + "." + fraction;
}

// Bytes in the unit that suits a file of `size` bytes, rounded down, so
// that a copy never shows its size before it is whole.
std::string Amount(std::uint64_t bytes, std::uint64_t size) {
  if (size < 1000000) {
    return Decimal(bytes / 100, false) + " KB";
  }
  if (size < 1000000000) {
    return Decimal(bytes / 100000, false) + " MB";
  }
  return Decimal(bytes / 10000000, true) + " GB";
}

std::string Pace(double pace) {
  if (pace >= 1e6) {
    return Decimal(static_cast<std::uint64_t>(pace / 1e5), false) + " MB/s";
  }
  return Decimal(static_cast<std::uint64_t>(pace > 0 ? pace / 1e2 : 0), false) + " KB/s";
}

std::string TimeLeft(std::uint64_t left, double pace) {
  constexpr double kMostSeconds = 1000.0 * 3600 - 1;  // 999:59:59
  const double seconds = pace > 0 ? std::ceil(static_cast<double>(left) / pace) : kMostSeconds + 1;
  if (seconds > kMostSeconds) {
    return "-:--:-- left";  // nothing moves, or nothing to go by
  }
  const auto whole = static_cast<long long>(seconds);
  const auto twoDigits = [](long long value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
  };
  return std::to_string(whole / 3600) + ":" + twoDigits(whole / 60 % 60) + ":" +
         twoDigits(whole % 60) + " left";
}

void Draw(Clock::time_point now, std::uint64_t done) {
  ProgressState& progress = State();
  ProgressFigures figures;
  figures.done = done;
  figures.size = progress.size;
  figures.copied = progress.copied;
  const int columns = TerminalColumns(ConsoleStream::kErrors);
  const double seconds = std::chrono::duration<double>(now - progress.older.at).count();
  const std::uint64_t moved = MovedBytes(progress, done) - progress.older.bytes;
  figures.pace = seconds > 0 ? static_cast<double>(moved) / seconds : 0;
  std::string text;
  if (progress.card) {
    CardFigures card = progress.cardFigures;
    card.bytesDone = std::min(card.bytes, MovedBytes(progress, done));
    card.pace = figures.pace;
    text = CardText(card, columns);
  } else if (progress.waiting) {
    text = VerifyingText(figures, columns);
  } else {
    text = ProgressText(figures, columns);
  }
  // The new line covers the last one whole, blanks where it is shorter.
  std::string line = "\r" + text;
  if (progress.onScreen > text.size()) {
    line.append(progress.onScreen - text.size(), ' ');
  }
  progress.onScreen = line.size() - 1;
  // A drawing refused is lost alone: nothing of the run depends on the
  // progress line, and the next one covers as much as this one would have.
  (void)WriteProgressText(line);
  progress.drawnAt = now;
  progress.drawnForCopy = true;
}

}  // namespace

void StartProgress() {
  ProgressState& progress = State();
  if (progress.card) {
    // One of a card's runs: the card's figures, and its pace, go on.
    progress.copying = false;
    progress.waiting = false;
    return;
  }
  progress = ProgressState();
  progress.terminal = IsTerminal(ConsoleStream::kErrors);
  if (progress.terminal) {
    progress.older = progress.newer = Sample{Clock::now(), 0};
  }
}

void StartCardProgress(std::uint64_t files, std::uint64_t bytes) {
  ProgressState& progress = State();
  progress = ProgressState();
  StartProgress();
  progress.card = true;
  progress.cardFigures.files = files;
  progress.cardFigures.bytes = bytes;
  progress.cardStarted = Clock::now();
}

void EntryDoneProgress(std::uint64_t bytes) {
  ProgressState& progress = State();
  if (!progress.card || !progress.terminal) {
    return;
  }
  ++progress.cardFigures.filesDone;
  progress.cardFigures.bytesDone += bytes;
  const Clock::time_point now = Clock::now();
  MoveSamples(now, progress.cardFigures.bytesDone);
  if (DrawingDue(progress, now)) {
    Draw(now, 0);
  }
}

void BeginCopyProgress(std::uint64_t size, long long copied) {
  ProgressState& progress = State();
  if (!progress.terminal) {
    return;
  }
  progress.copying = true;
  progress.size = size;
  progress.copied = copied;
  progress.copyStarted = Clock::now();
  progress.drawnForCopy = progress.card && progress.drawnForCopy;
  MoveSamples(progress.copyStarted, MovedBytes(progress, 0));
}

void ShowCopyProgress(std::uint64_t done) {
  const ProgressState& progress = State();
  if (!progress.copying) {
    return;
  }
  const Clock::time_point now = Clock::now();
  MoveSamples(now, MovedBytes(progress, done));
  if (DrawingDue(progress, now)) {
    Draw(now, done);
  }
}

void EndCopyProgress(std::uint64_t done) {
  ProgressState& progress = State();
  if (!progress.copying) {
    return;
  }
  progress.copying = false;
  progress.endedBytes += done;  // a card's count its entries as done instead
}

void BeginWaitProgress(long long copied) {
  ProgressState& progress = State();
  if (!progress.terminal) {
    return;
  }
  progress.waiting = true;
  progress.size = 0;
  progress.copied = copied;
  progress.copyStarted = Clock::now();
  progress.drawnForCopy = progress.card && progress.drawnForCopy;
}

void ShowWaitProgress(std::uint64_t done, std::uint64_t total) {
  ProgressState& progress = State();
  if (!progress.waiting) {
    return;
  }
  const Clock::time_point now = Clock::now();
  progress.size = total;
  if (DrawingDue(progress, now)) {
    Draw(now, progress.card ? 0 : done);  // a card's line counts what its entries did
  }
}

void EndWaitProgress() { State().waiting = false; }

void EraseProgress() {
  ProgressState& progress = State();
  if (progress.onScreen == 0) {
    return;
  }
  // An erasure refused is lost alone: the console line after it is
  // written all the same.
  (void)WriteProgressText("\r" + std::string(progress.onScreen, ' ') + "\r");
  progress.onScreen = 0;
}

std::string ProgressText(const ProgressFigures& figures, int columns) {
  const std::uint64_t left = figures.size > figures.done ? figures.size - figures.done : 0;
  std::string text = Amount(figures.done, figures.size) + " of " +
                     Amount(figures.size, figures.size) + "  " + Pace(figures.pace) + "  " +
                     TimeLeft(left, figures.pace) + "  " + std::to_string(figures.copied) +
                     (figures.copied == 1 ? " file copied" : " files copied");
  if (columns > 0 && text.size() >= static_cast<std::size_t>(columns)) {
    text.resize(static_cast<std::size_t>(columns) - 1);
  }
  return text;
}

std::string CardText(const CardFigures& figures, int columns) {
  const std::uint64_t left =
      figures.bytes > figures.bytesDone ? figures.bytes - figures.bytesDone : 0;
  std::string text = Amount(figures.bytesDone, figures.bytes) + " of " +
                     Amount(figures.bytes, figures.bytes) + "  " +
                     std::to_string(figures.filesDone) + " of " + std::to_string(figures.files) +
                     (figures.files == 1 ? " file  " : " files  ") + Pace(figures.pace) + "  " +
                     TimeLeft(left, figures.pace);
  if (columns > 0 && text.size() >= static_cast<std::size_t>(columns)) {
    text.resize(static_cast<std::size_t>(columns) - 1);
  }
  return text;
}

std::string VerifyingText(const ProgressFigures& figures, int columns) {
  std::string text = "verifying " + Amount(figures.done, figures.size) + " of " +
                     Amount(figures.size, figures.size) + "  " +
                     std::to_string(figures.copied) +
                     (figures.copied == 1 ? " file copied" : " files copied");
  if (columns > 0 && text.size() >= static_cast<std::size_t>(columns)) {
    text.resize(static_cast<std::size_t>(columns) - 1);
  }
  return text;
}

}  // namespace tolvex
