/*
 * Builds the text that the end-to-end tests expect the program to print, so that a test can join
 * the pieces in order and compare the whole output for equality. Every blank, empty line and
 * newline here therefore counts. Line ends stay '\n' until the test passes the joined text through
 * OnScreen, while most paths go through Shown here. Nearly all the variable text is put together
 * by Lines, and the reports that end a run share one layout.
 */
#include "transcript.h"

#include "target.h"

std::string Banner() {
  return "\n"
         "Tolvex  v " TOLVEX_VERSION
         "  |  Copyright (c) 2026 the Tolvex developers\n"
         "\n"
         "                         Made for everyone with a box of Mavica disks.\n"
         "                         Free software under the MIT License; no warranty.\n"
         "\n";
}

std::string Help() {
  return "Files on multiple Sony Mavica disks cause naming conflicts with each other.\n"
         "This program copies files to harddisk and gives them a unique name.\n"
         "Please make sure that the clock in your Mavica is always set correctly.\n"
         "\n"
         "Usage:    tolvex  <source path>  <destination path> [file extension]\n"
         "\n"
         "Example:  tolvex  a:\\  c:\\temp\n"
         "\n"
         "Example:  tolvex  a:\\  c:\\temp  jpg\n"
         "\n"
         "The destination path must exist!\n";
}

std::string Pause() { return "\nPress enter to continue...\n"; }

namespace {

// A report that ends a run: what happened, the system's own words for it
// where it gave any, and what the user may do.
std::string Report(const std::string& what, const std::string& reason,
                   const std::string& advice) {
  // An empty reason has to be left out, since Lines({""}) would still add an empty line. With no
  // reason the result is what, an empty line, advice, an empty line.
  return Lines({what}) + (reason.empty() ? "" : Lines({reason})) + Lines({"", advice, ""});
}

}  // namespace

// Takes the copy's path, where the too large, damaged and unverified reports take the source's.
std::string DestinationReport(const std::string& path, const std::string& reason) {
  return Report("Unable to create destionation file " + Shown(path), reason,
                "Is the disk full??? Does the destination path exist???");
}

std::string TooLargeReport(const std::string& sourcePath, const std::string& reason) {
  return Report("File too large for the destination disk " + Shown(sourcePath), reason,
                "Not every file was copied!!! Copy it to a disk formatted with exFAT or NTFS.");
}

std::string SourceReport(const std::string& folder, const std::string& reason) {
  return Report("Unable to read source folder " + Shown(folder), reason,
                "Not every file was copied!!! Is the disk damaged or no longer in the drive???");
}

std::string StopReport(const std::string& path) {
  return Report("Stopped at file " + Shown(path), "",
                "Not every file was copied!!! Run it again to copy the rest.");
}

std::string DamagedReport(const std::string& sourcePath, const std::string& reason) {
  return Report("The destination disk did not keep the copy of file " + Shown(sourcePath), reason,
                "Not every file was copied!!! Check the disk and its cable, then run again.");
}

std::string UnverifiedReport(const std::string& sourcePath) {
  return Report("Unable to verify the copy of file " + Shown(sourcePath), "",
                "Not every file was copied!!! The destination disk cannot be read back past the "
                "system's memory: copy to another disk.");
}

std::string HandlesReport(const std::string& path, const std::string& reason) {
  return Report("Out of file handles at file " + Shown(path), reason,
                "Not every file was copied!!! Please close other programs and try again.");
}

// Each first string is used as it stands, without Shown, so the caller passes a path already in
// the program's form. An empty list still yields a whole report, saying 0 files.
std::string LeftBehindReport(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string report = Lines({"", files.size() == 1
                                      ? std::string("1 file was left behind:")
                                      : std::to_string(files.size()) + " files were left behind:"});
  for (const auto& [line, reason] : files) {
    report += Lines({line}) + (reason.empty() ? "" : Lines({reason}));
  }
  return report + Lines({"", "Not every file was copied!!! Copy them by hand, or run it again.", ""});
}

std::string Reason(const std::string& posix, const std::string& windows) {
  // The program under test decides, not the system the tests run on: under Wine the Windows words
  // are chosen.
  return TargetIsWindows() ? windows : posix;
}

// The wording has no singular: Counted(1) gives an empty line, then "1 files copied and renamed
// successfully."
std::string Counted(int copies) { return Lines({"", std::to_string(copies) + kCountEnd}); }

// The last text gets its newline too, so results can be joined directly; an empty text becomes an
// empty line, and an empty list gives nothing.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string ReadingWriting(const std::string& source, const std::string& copy) {
  return Lines({"reading " + Shown(source), "writing " + Shown(copy)});
}

// Pass bare names with '/' as separator: ReadingWriting applies Shown to the joined paths.
std::string Copied(const std::string& source, const std::string& copy) {
  return ReadingWriting("a/" + source, "temp/" + copy);
}

std::string Skipped() { return Lines({"", "destination file already exists!!!   skipping file"}); }

std::string InListingOrder(const std::string& folder,
                           const std::map<std::string, std::string>& linesFor) {
  std::string text;
  // The folder's listing sets the order, not the map's sorting: if b is listed before a, b's lines
  // come first.
  for (const std::string& name : ListingOrder(folder)) {
    const auto found = linesFor.find(name);
    // A listed name without an entry adds nothing, and an entry whose name is not listed is
    // dropped silently.
    if (found != linesFor.end()) text += found->second;
  }
  return text;
}

// Has no newline and leaves the name unchanged, so it serves both inside Lines and as a
// left-behind entry.
std::string UnableToOpen(const std::string& name) { return "unable to open file " + name; }

std::string UnableToRead(const std::string& name) { return "unable to read file " + name; }

std::string UnableToReadTime(const std::string& name) {
  return "unable to read the time of file " + name;
}
