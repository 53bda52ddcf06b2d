// The copy run's console lines.
#include "engine/console.h"

#include <algorithm>
#include <iostream>

#include "engine/progress.h"
#include "platform/platform.h"

namespace {

// A line as the console is to show it. A name from a card may hold control
// characters, which a terminal would act on (an escape sequence that sets
// its title or moves its cursor, a line end that makes a line of its own):
// on a terminal each is shown as '?'. A file or a pipe gets the bytes as
// they are. The program's own texts hold none.
const std::string& Shown(const std::string& text, std::string* shown) {
  static const bool terminal = IsTerminal(ConsoleStream::kOutput);
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; };
  if (!terminal || std::none_of(text.begin(), text.end(), control)) {
    return text;
  }
  *shown = text;
  std::replace_if(shown->begin(), shown->end(), control, '?');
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
  // A stream that failed once stays failed and writes nothing more: each
  // line is tried afresh.
  if (!std::cout) {
    std::cout.clear();
  }
  std::string shown;
  std::cout << Shown(text, &shown) << std::endl;
}

void PrintDestinationReport(const std::string& destinationPath) {
  PrintReport("Unable to create destionation file " + destinationPath,
              "Is the disk full??? Does the destination path exist???");
}

void PrintDamagedReport(const std::string& sourcePath) {
  PrintReport("The destination disk did not keep the copy of file " + sourcePath,
              "Not every file was copied!!! Check the disk and its cable, then run again.");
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
