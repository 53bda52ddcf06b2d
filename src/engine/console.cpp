// The copy run's console lines.
#include "engine/console.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "engine/progress.h"
#include "platform/platform.h"

namespace tolvex {

namespace {

// The length of the UTF-8 character at `at` in `text`, with its code point;
// 0 where the bytes there are not one: a byte that starts none, a character
// cut short, an overlong form, a surrogate or a point beyond U+10FFFF.
std::size_t Utf8Character(const std::string& text, std::size_t at, char32_t* point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  std::size_t length = 0;
  char32_t least = 0;  // the smallest point a character of this length may hold
  if (lead < 0x80) {
    *point = lead;
    return 1;
  }
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;  // a continuation byte, C0, C1 or F5 to FF
  }
  if (text.size() - at < length) {
    return 0;
  }
  char32_t value = lead & (0x7fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (byte(at + i) & 0x3f);
  }
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return 0;
  }
  *point = value;
  return length;
}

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
    const std::size_t length = Utf8Character(text, at, &point);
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

// The four lines of a report that ends the run: what happened, and what
// the user may do, each followed by an empty line.
void PrintReport(const std::string& what, const std::string& advice) {
  PrintLine(what);
  PrintLine("");
  PrintLine(advice);
  PrintLine("");
}

}  // namespace

void PrintLine(const std::string& text) {
  EraseProgress();
  // A line refused is lost alone: the next one is tried afresh.
  std::string shown;
  (void)WriteConsoleLine(Shown(text, &shown));
}

void PrintDestinationReport(const std::string& destinationPath) {
  PrintReport("Unable to create destionation file " + destinationPath,
              "Is the disk full??? Does the destination path exist???");
}

void PrintDamagedReport(const std::string& sourcePath) {
  PrintReport("The destination disk did not keep the copy of file " + sourcePath,
              "Not every file was copied!!! Check the disk and its cable, then run again.");
}

void PrintUnverifiedReport(const std::string& sourcePath) {
  PrintReport("Unable to verify the copy of file " + sourcePath,
              "Not every file was copied!!! The destination disk cannot be read back past the "
              "system's memory: copy to another disk.");
}

void PrintSourceReport(const std::string& sourceDir) {
  PrintReport("Unable to read source folder " + sourceDir,
              "Not every file was copied!!! Is the disk damaged or no longer in the drive???");
}

void PrintHandlesReport(const std::string& path) {
  PrintReport("Out of file handles at file " + path,
              "Not every file was copied!!! Please close other programs and try again.");
}

void PrintStopReport(const std::string& path) {
  PrintReport("Stopped at file " + path,
              "Not every file was copied!!! Run it again to copy the rest.");
}

void PrintTooLargeReport(const std::string& sourcePath) {
  PrintReport("File too large for the destination disk " + sourcePath,
              "Not every file was copied!!! Copy it to a disk formatted with exFAT or NTFS.");
}

void PrintSkipped() {
  PrintLine("");
  PrintLine("destination file already exists!!!   skipping file");
}

}  // namespace tolvex
