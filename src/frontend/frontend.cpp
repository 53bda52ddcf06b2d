#include "frontend/frontend.h"

#include "engine/console.h"
#include "platform/platform.h"

namespace tolvex {

void PrintBanner() {
  PrintLine("");
  PrintLine("Tolvex  v " TOLVEX_VERSION "  |  Copyright (c) 2026 the Tolvex developers");
  PrintLine("");
  PrintLine("                         Made for everyone with a box of Mavica disks.");
  PrintLine("                         Free software under the MIT License; no warranty.");
  PrintLine("");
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
  // However the wait ends, at a line, at the end of the input or at input
  // that cannot be read, the program ends next with the run's status.
  (void)WaitForLine();
}

bool MakeRunSettings(const std::vector<std::string>& arguments, RunSettings* settings) {
  if (arguments.size() != 2 && arguments.size() != 3) {
    return false;
  }
  settings->sourceDir = FolderFromArgument(arguments[0]);
  settings->destinationDir = FolderFromArgument(arguments[1]);
  settings->extension = arguments.size() == 3 ? arguments[2] : "jpg";
  return true;
}

}  // namespace tolvex
