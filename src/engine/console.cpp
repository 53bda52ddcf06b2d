// The copy run's console lines.
#include "engine/console.h"

#include <iostream>

void PrintLine(const std::string& text) {
  // A stream that failed once stays failed and writes nothing more: each
  // line is tried afresh.
  if (!std::cout) {
    std::cout.clear();
  }
  std::cout << text << std::endl;
}

void PrintDestinationReport(const std::string& destinationPath) {
  PrintLine("Unable to create destionation file " + destinationPath);
  PrintLine("");
  PrintLine("Is the disk full??? Does the destination path exist???");
  PrintLine("");
}

void PrintSourceReport(const std::string& sourceDir) {
  PrintLine("Unable to read source folder " + sourceDir);
  PrintLine("");
  PrintLine("Not every file was copied!!! Is the disk damaged or no longer in the drive???");
  PrintLine("");
}

void PrintHandlesReport(const std::string& path) {
  PrintLine("Out of file handles at file " + path);
  PrintLine("");
  PrintLine("Not every file was copied!!! Please close other programs and try again.");
  PrintLine("");
}

void PrintStopReport(const std::string& path) {
  PrintLine("Stopped at file " + path);
  PrintLine("");
  PrintLine("Not every file was copied!!! Run it again to copy the rest.");
  PrintLine("");
}

void PrintSkipped() {
  PrintLine("");
  PrintLine("destination file already exists!!!   skipping file");
}
