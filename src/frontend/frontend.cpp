#include "frontend/frontend.h"

#include <cstdio>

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

void PrintCardHelp() {
  PrintLine("A camera's card holds its pictures and videos in the folders of its DCIM folder.");
  PrintLine("This program copies every one of them to harddisk and gives each a unique name,");
  PrintLine("then says whether the card may be formatted.");
  PrintLine("");
  PrintLine("Usage:    tolvex-card  <card>  <destination path>");
  PrintLine("");
  PrintLine("Example:  tolvex-card  e:\\  c:\\pictures");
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

bool MakeCardSettings(const std::vector<std::string>& arguments, CardSettings* settings) {
  if (arguments.size() != 2) {
    return false;
  }
  settings->card = FolderFromArgument(arguments[0]);
  settings->destinationDir = FolderFromArgument(arguments[1]);
  return true;
}

bool RunTolvex(const std::vector<std::string>& arguments, int* status) {
  RunSettings settings;
  if (!MakeRunSettings(arguments, &settings)) {
    return false;
  }
  // A stop asked for during the run ends it cleanly; one at the closing
  // pause ends the program with the run's status.
  CatchStops();
  *status = RunCopy(settings);
  ReleaseStops(*status);
  return true;
}

bool RunTolvexCard(const std::vector<std::string>& arguments, int* status) {
  CardSettings settings;
  if (!MakeCardSettings(arguments, &settings)) {
    return false;
  }
  CatchStops();
  *status = CopyCard(settings);
  ReleaseStops(*status);
  return true;
}

int ServeProgram(int argc, char** argv, ProgramRun run, void (*help)(), int helpStatus) {
  // Each line reaches the console in one write: std::endl flushes it whole.
  // (Windows leaves stdout unbuffered otherwise, a write for every byte.)
  (void)std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  BeginConsoleOutput();
  PrintBanner();
  int status = helpStatus;
  if (!run(ProgramArguments(argc, argv), &status)) {
    help();
  }
  PauseBeforeExit();
  EndConsoleOutput();
  return status;
}

}  // namespace tolvex
