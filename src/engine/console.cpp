// The copy run's console lines.
#include "engine/console.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "engine/progress.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace tolvex {

namespace {

// Whether a terminal acts on the character rather than show it: the C0
// controls and DEL (an escape sequence that sets its title or moves its
// cursor, a line end that makes a line of its own), the C1 controls, which
// a terminal takes as escape sequences too (U+009B is CSI), the
// bidirectional overrides and isolates, which can make a name read
// backwards, and the marks that show nothing of their own yet join,
// part or turn the letters beside them: the zero-width space, non-joiner
// and joiner, the left-to-right and right-to-left marks (U+200B to
// U+200F), the Arabic letter mark (U+061C), the word joiner (U+2060) and
// the byte order mark (U+FEFF), so that two names that differ by one read
// apart.
bool ActedOn(char32_t point) {
  return point < 0x20 || (point >= 0x7f && point <= 0x9f) || point == 0x061c ||
         (point >= 0x200b && point <= 0x200f) || (point >= 0x202a && point <= 0x202e) ||
         point == 0x2060 || (point >= 0x2066 && point <= 0x2069) || point == 0xfeff;
}

// A line as the console is to show it. A name from a card may hold what a
// terminal acts on: on a terminal each such character, and each byte that
// is not UTF-8, is shown as '?', while every other character (a letter
// with an accent, a Japanese one) stays as it is. The run's texts are
// UTF-8 on every system (the Windows layer gives its names so, whatever the
// code page). A file or a pipe gets the bytes as they are. The program's
// own texts hold none.
const std::string& Shown(const std::string& text, std::string* shown) {
  static const bool terminal TOLVEX_RUN_THREAD_ONLY = IsTerminal(ConsoleStream::kOutput);
  const auto ascii = [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  };
  if (!terminal || std::all_of(text.begin(), text.end(), ascii)) {
    return text;
  }
  shown->clear();
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8CharacterAt(text, at, &point);
    if (length == 0 || ActedOn(point)) {
      *shown += '?';
      at += length == 0 ? 1 : length;
    } else {
      shown->append(text, at, length);
      at += length;
    }
  }
  return *shown;
}

// What each report that ends a run says: what happened (its file or folder
// follows), and what the user may do.
struct EndReport {
  End end;
  const char* what;
  const char* advice;
};

const EndReport kEndReports[] = {
    {End::kStopped, "Stopped at file ", "Not every file was copied!!! Run it again to copy the rest."},
    {End::kSourceUnlisted, "Unable to read source folder ",
     "Not every file was copied!!! Is the disk damaged or no longer in the drive???"},
    {End::kNoHandles, "Out of file handles at file ",
     "Not every file was copied!!! Please close other programs and try again."},
    {End::kTooLarge, "File too large for the destination disk ",
     "Not every file was copied!!! Copy it to a disk formatted with exFAT or NTFS."},
    {End::kDestination, "Unable to create destionation file ",
     "Is the disk full??? Does the destination path exist???"},
    {End::kUnverified, "Unable to verify the copy of file ",
     "Not every file was copied!!! The destination disk cannot be read back past the "
     "system's memory: copy to another disk."},
    {End::kDamaged, "The destination disk did not keep the copy of file ",
     "Not every file was copied!!! Check the disk and its cable, then run again."},
};

}  // namespace

void PrintLine(const std::string& text) {
  EraseProgress();
  // A line refused is lost alone: the next one is tried afresh.
  std::string shown;
  (void)WriteConsoleLine(Shown(text, &shown));
}

void PrintEndReport(End end, const std::string& path, const std::string& reason) {
  for (const EndReport& report : kEndReports) {
    if (report.end != end) {
      continue;
    }
    PrintLine(report.what + path);
    if (!reason.empty()) {
      PrintLine(reason);
    }
    PrintLine("");
    PrintLine(report.advice);
    PrintLine("");
  }
}

void PrintSkipped() {
  PrintLine("");
  PrintLine("destination file already exists!!!   skipping file");
}

void PrintLeftBehind(const std::vector<LeftBehind>& files) {
  PrintLine("");
  PrintLine(files.size() == 1 ? "1 file was left behind:"
                              : std::to_string(files.size()) + " files were left behind:");
  for (const LeftBehind& file : files) {
    PrintLine(file.line);
    if (!file.reason.empty()) {
      PrintLine(file.reason);
    }
  }
  PrintLine("");
  PrintLine("Not every file was copied!!! Copy them by hand, or run it again.");
  PrintLine("");
}

}  // namespace tolvex
