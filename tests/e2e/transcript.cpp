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

std::string DestinationReport(const std::string& path) {
  return Lines({"Unable to create destionation file " + Shown(path), "",
                "Is the disk full??? Does the destination path exist???", ""});
}

std::string TooLargeReport(const std::string& sourcePath) {
  return Lines({"File too large for the destination disk " + Shown(sourcePath), "",
                "Not every file was copied!!! Copy it to a disk formatted with exFAT or NTFS.",
                ""});
}

std::string SourceReport(const std::string& folder) {
  return Lines({"Unable to read source folder " + Shown(folder), "",
                "Not every file was copied!!! Is the disk damaged or no longer in the drive???",
                ""});
}

std::string StopReport(const std::string& path) {
  return Lines({"Stopped at file " + Shown(path), "",
                "Not every file was copied!!! Run it again to copy the rest.", ""});
}

std::string DamagedReport(const std::string& sourcePath) {
  return Lines({"The destination disk did not keep the copy of file " + Shown(sourcePath), "",
                "Not every file was copied!!! Check the disk and its cable, then run again.",
                ""});
}

std::string UnverifiedReport(const std::string& sourcePath) {
  return Lines({"Unable to verify the copy of file " + Shown(sourcePath), "",
                "Not every file was copied!!! The destination disk cannot be read back past the "
                "system's memory: copy to another disk.",
                ""});
}

std::string HandlesReport(const std::string& path) {
  return Lines({"Out of file handles at file " + Shown(path), "",
                "Not every file was copied!!! Please close other programs and try again.", ""});
}

std::string Counted(int copies) { return Lines({"", std::to_string(copies) + kCountEnd}); }

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string ReadingWriting(const std::string& source, const std::string& copy) {
  return Lines({"reading " + Shown(source), "writing " + Shown(copy)});
}

std::string Copied(const std::string& source, const std::string& copy) {
  return ReadingWriting("a/" + source, "temp/" + copy);
}

std::string Skipped() { return Lines({"", "destination file already exists!!!   skipping file"}); }

std::string InListingOrder(const std::string& folder,
                           const std::map<std::string, std::string>& linesFor) {
  std::string text;
  for (const std::string& name : ListingOrder(folder)) {
    const auto found = linesFor.find(name);
    if (found != linesFor.end()) text += found->second;
  }
  return text;
}

std::string UnableToOpen(const std::string& name) { return "unable to open file " + name; }

std::string UnableToRead(const std::string& name) { return "unable to read file " + name; }

std::string UnableToReadTime(const std::string& name) {
  return "unable to read the time of file " + name;
}
