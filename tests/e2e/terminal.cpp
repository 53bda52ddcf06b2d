/*
 * Runs the program with chosen streams on a pseudo-terminal and turns the bytes that arrive there
 * into text a test can compare. RunOnTerminal gathers the raw bytes on a thread of its own while
 * the calling thread waits for the program's end. The other functions work on such bytes alone:
 * ScreenOf replays them on a small model of rows and a cursor, WithoutWinesNotes filters them,
 * FirstControlByte searches them. Where Wine's notes may be among the bytes, they are to be
 * filtered out before the replay, which would draw them as text.
 */
#include "terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "target.h"

bool HaveTerminal() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  close(master);
  close(slave);
  return true;
}

TerminalRun RunOnTerminal(
    const std::string& folder, const std::vector<std::string>& arguments, RunOptions options,
    OnTerminal streams,
    const std::function<void(const std::string& device, RunOptions*)>& prepare) {
  TerminalRun run;
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  char device[256] = {};
  if (openpty(&master, &slave, device, nullptr, &size) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return run;
  }
  // The started program must not inherit the reading end, which is this process's alone.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  run.device = device;
  // kBoth passes both tests, so the two streams share one terminal.
  if (streams != OnTerminal::kErrors) options.outputTo = slave;
  if (streams != OnTerminal::kOutput) options.errorsTo = slave;
  if (prepare) prepare(run.device, &options);
  Child child = StartTolvex(folder, arguments, options);
  close(slave);  // the program's copies are the only ones: its end ends the reading
  // Read as the program writes, so that a full terminal never holds it up;
  // until the terminal is hung up, or has been quiet for a while after the
  // program's end.
  std::atomic<bool> ended{false};
  // The thread alone touches run.bytes until the join, while this one fills run.result.
  std::thread reader([&] {
    for (;;) {
      pollfd fd = {master, POLLIN, 0};
      const int ready = poll(&fd, 1, 200);
      // Both conditions are needed: output still waiting after the program's end makes poll return
      // 1 and is read first. The 200 ms limit lets the loop notice the end even if something else
      // keeps the terminal open.
      if (ready == 0 && ended) break;
      if (ready <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(master, chunk, sizeof chunk);
      if (got > 0) {
        run.bytes.append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        break;  // EIO: every copy of the other end is closed
      }
    }
  });
  run.result = FinishTolvex(&child);
  ended = true;
  reader.join();
  close(master);
  return run;
}

namespace {

// A row without its trailing blanks.
std::string Trimmed(const std::string& row) {
  const std::string::size_type end = row.find_last_not_of(' ');
  return end == std::string::npos ? "" : row.substr(0, end + 1);
}

}  // namespace

std::string ScreenOf(const std::string& bytes, std::vector<std::string>* rowsSeen, int columns) {
  const auto width = static_cast<std::size_t>(columns);
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  std::size_t column = 0;
  const auto down = [&] {
    // The column stays as it is: only a carriage return or a wrap sets it to 0.
    if (++row == rows.size()) rows.emplace_back();
  };
  const auto seen = [&] {
    if (rowsSeen != nullptr) rowsSeen->push_back(Trimmed(rows[row]));
  };
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c == '\r') {
      seen();
      column = 0;
    } else if (c == '\n') {
      seen();
      down();
    } else if (c == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      // A control sequence: ESC [ parameters final-character.
      std::string::size_type end =
          bytes.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", at + 2);
      // A sequence cut off by the end of the bytes takes all that is left and is shown as it is.
      if (end == std::string::npos) end = bytes.size() - 1;
      const std::string parameters = bytes.substr(at + 2, end - at - 2);
      const int count =
          parameters.empty() || parameters[0] == '?' ? 1 : std::atoi(parameters.c_str());
      const char final = bytes[end];
      if (final == 'C') {
        // Stops at the last column: from column 78, a move of 5 ends at 79.
        column = std::min(width - 1, column + static_cast<std::size_t>(count));
      } else if (final == 'D') {
        column -= std::min(column, static_cast<std::size_t>(count));
      } else if (final == 'K' && (parameters.empty() || parameters == "0")) {
        if (rows[row].size() > column) rows[row].resize(column);
      } else if (parameters != "?25" || (final != 'l' && final != 'h')) {
        rows[row] += bytes.substr(at, end + 1 - at);  // not understood: shown as it is
      }
      at = end;
    } else {
      // After 80 characters the column is 80 and the row still the same, so a line feed that
      // follows moves down one row, not two.
      if (column == width) {  // wraps when the next one comes
        column = 0;
        down();
      }
      std::string& line = rows[row];
      // The cursor may have been moved past the row's end; the gap becomes blanks.
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  std::string screen;
  for (std::size_t i = 0; i <= row; ++i) {
    const std::string line = Trimmed(rows[i]);
    if (i == row && line.empty()) break;
    screen += line + (i == row ? "" : "\n");
  }
  return screen;
}

int FirstControlByte(const std::string& bytes) {
  for (const char c : bytes) {
    // Unsigned, so that the bytes of UTF-8 letters, 0x80 and up, do not count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\r' && c != '\n') || byte == 0x7f) return byte;
  }
  return -1;
}

std::string WithoutWinesNotes(const std::string& bytes) {
  std::string kept;
  std::string::size_type at = 0;
  while (at < bytes.size()) {
    std::string::size_type end = bytes.find('\n', at);
    end = end == std::string::npos ? bytes.size() : end + 1;
    // Past the escape sequences Wine's console may write at a line's start
    // (it hides and shows its cursor), which are kept.
    std::string::size_type text = at;
    while (text + 1 < end && bytes[text] == '\x1b' && bytes[text + 1] == '[') {
      text = bytes.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", text + 2);
      // A sequence that does not end within the line takes the rest of it, and the line is then
      // kept whole.
      text = text == std::string::npos || text >= end ? end : text + 1;
    }
    if (bytes.compare(text, 6, "wine: ") != 0) {
      kept.append(bytes, at, end - at);
    } else {
      // The note goes with its line end; only the sequences before it stay.
      kept.append(bytes, at, text - at);
    }
    at = end;
  }
  return kept;
}
