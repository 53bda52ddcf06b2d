// The copy run's console lines.
#include "engine/console.h"

#include <iostream>

void PrintLine(const std::string& text) { std::cout << text << std::endl; }

void PrintDestinationReport(const std::string& destinationPath) {
  PrintLine("Unable to create destionation file " + destinationPath);
  PrintLine("");
  PrintLine("Is the disk full??? Does the destination path exist???");
  PrintLine("");
}

void PrintSkipped() {
  PrintLine("");
  PrintLine("destination file already exists!!!   skipping file");
}
