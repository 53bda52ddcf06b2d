/*
 * Writes the program's fixed texts and turns the arguments into a run's settings. MakeRunSettings
 * decides the path main takes: true leads to the copy, false to the help text, and PauseBeforeExit
 * comes last either way. No state is kept here between calls.
 */
#include "frontend/frontend.h"

#include <iostream>
#include <limits>

#include "engine/console.h"

namespace tolvex {

void PrintBanner() {
  PrintLine("");
  PrintLine("Tolvex  v " TOLVEX_VERSION "  |  Copyright (c) 2026 the Tolvex developers");
  PrintLine("");
  PrintLine("                         Made for everyone with a box of Mavica disks.");
  PrintLine("                         Free software under the MIT License; no warranty.");
  PrintLine("");
  // main gives stdout a full buffer, so whatever is still held goes out before the run begins.
  std::cout << std::flush;
}

void PrintHelp() {
  PrintLine("Files on multiple Sony Mavica disks cause naming conflicts with each other.");
  PrintLine("This program copies files to harddisk and gives them a unique name.");
  PrintLine("Please make sure that the clock in your Mavica is always set correctly.");
  PrintLine("");
  PrintLine("Usage:    tolvex  <source path>  <destination path> [file extension]");
  PrintLine("");
  PrintLine("Example:  tolvex  a:\\  c:\\temp");
  PrintLine("");
  PrintLine("Example:  tolvex  a:\\  c:\\temp  jpg");
  PrintLine("");
  PrintLine("The destination path must exist!");
}

void PauseBeforeExit() {
  PrintLine("");
  PrintLine("Press enter to continue...");
  // One line of any length is read and dropped; nothing of it is kept.
  std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

bool MakeRunSettings(const std::vector<std::string>& arguments, RunSettings* settings) {
  // A wrong count returns before `settings` is touched.
  if (arguments.size() != 2 && arguments.size() != 3) {
    return false;
  }
  settings->sourceDir = FolderFromArgument(arguments[0]);
  settings->destinationDir = FolderFromArgument(arguments[1]);
  // Two arguments select "jpg", so both examples in the help text ask for the same run; a third is
  // taken unchecked, even when empty.
  settings->extension = arguments.size() == 3 ? arguments[2] : "jpg";
  return true;
}

}  // namespace tolvex
