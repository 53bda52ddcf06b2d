// The progress line of a long copy: where standard error is a terminal, a
// copy that has run for more than about a second shows one line there,
// redrawn in place a few times a second, and erased before the next console
// line, so that the screen holds the run's lines alone. A redirected or
// piped run shows none of it. Drawn by the run's own thread as the copy
// goes, piece by piece: no timer, no signal.
#ifndef TOLVEX_ENGINE_PROGRESS_H
#define TOLVEX_ENGINE_PROGRESS_H

#include <cstdint>
#include <string>

namespace tolvex {

// At the run's start: whether there is a terminal to show progress on, and
// the time the run's pace is measured from. Within a whole card's copy, the
// card's figures go on.
void StartProgress();

// A whole card's copy begins (tolvex-card), of `files` files of `bytes` in
// all: the line then covers the card, its files and bytes done of its
// total, the pace and the time left, drawn once the card's copy has run
// for more than about a second, whatever each file's size.
void StartCardProgress(std::uint64_t files, std::uint64_t bytes);

// An entry of the listing is done with (copied, found there, or left
// behind), `bytes` of them as listed: within a card's copy, they count as
// done, and the line is drawn again where it is due.
void EntryDoneProgress(std::uint64_t bytes);

// A copy of `size` bytes begins, after `copied` copies of the run.
void BeginCopyProgress(std::uint64_t size, long long copied);

// The copy has written `done` bytes. Draws the line once the copy has run
// for more than about a second, and again at most a few times a second.
// Costs a branch where there is no terminal.
void ShowCopyProgress(std::uint64_t done);

// The copy ended after `done` bytes; no line is drawn for it any more.
void EndCopyProgress(std::uint64_t done);

// The run waits for its copies' flush and read-back, after `copied` copies
// of the run that got their names.
void BeginWaitProgress(long long copied);

// The read-back has `done` of `total` bytes behind it. Draws the line once
// the wait has lasted more than about a second, and again at most a few
// times a second: "verifying 1.2 MB of 8.0 MB  3 files copied".
void ShowWaitProgress(std::uint64_t done, std::uint64_t total);

// The wait is over; no line is drawn for it any more.
void EndWaitProgress();

// Takes the progress line off the screen, if one is there: before every
// console line.
void EraseProgress();

// What one progress line shows.
struct ProgressFigures {
  std::uint64_t done = 0;  // bytes of this file so far
  std::uint64_t size = 0;  // of this file
  double pace = 0;         // bytes a second of the run, of late; 0: none moved
  long long copied = 0;    // copies of the run so far
};

// The line, in ASCII, no longer than `columns` less one where `columns` is
// above 0, so that it never wraps and a carriage return always reaches its
// start: "1.23 GB of 4.00 GB  30.1 MB/s  0:01:32 left  12 files copied".
std::string ProgressText(const ProgressFigures& figures, int columns);

// The line of the wait for a flush and read-back, as short: "verifying
// 1.2 MB of 8.0 MB  3 files copied" (`done` and `size` the bytes read back
// and to read back).
std::string VerifyingText(const ProgressFigures& figures, int columns);

// What the line of a whole card's copy shows.
struct CardFigures {
  std::uint64_t bytesDone = 0;
  std::uint64_t bytes = 0;  // of the card's picture folders
  std::uint64_t filesDone = 0;
  std::uint64_t files = 0;
  double pace = 0;  // bytes a second, of late; 0: none moved
};

// The line of a whole card's copy, as short: "1.21 GB of 4.00 GB  123 of
// 456 files  30.1 MB/s  0:01:32 left".
std::string CardText(const CardFigures& figures, int columns);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_PROGRESS_H
