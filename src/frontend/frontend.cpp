#include "frontend/frontend.h"

#include <iostream>
#include <limits>

void PrintBanner() {
  std::cout << std::endl;
  std::cout << "Tolvex  v " TOLVEX_VERSION "  |  Copyright (c) 2026 the Tolvex developers"
            << std::endl;
  std::cout << std::endl;
  std::cout << "                         "
               "Made for everyone with a box of Mavica disks."
            << std::endl;
  std::cout << "                         "
               "Free software under the MIT License; no warranty."
            << std::endl;
  std::cout << std::endl;
  std::cout << std::flush;
}

void PrintHelp() {
  std::cout << "Files on multiple Sony Mavica disks cause naming conflicts "
               "with each other."
            << std::endl;
  std::cout << "This program copies files to harddisk and gives them a unique "
               "name."
            << std::endl;
  std::cout << "Please make sure that the clock in your Mavica is always set "
               "correctly."
            << std::endl;
  std::cout << std::endl;
  std::cout << "Usage:    tolvex  <source path>  <destination path> "
               "[file extension]"
            << std::endl;
  std::cout << std::endl;
  std::cout << "Example:  tolvex  a:\\  c:\\temp" << std::endl;
  std::cout << std::endl;
  std::cout << "Example:  tolvex  a:\\  c:\\temp  jpg" << std::endl;
  std::cout << std::endl;
  std::cout << "The destination path must exist!" << std::endl;
}

void PauseBeforeExit() {
  std::cout << std::endl;
  std::cout << "Press enter to continue..." << std::endl;
  // One line of any length is read and dropped; nothing of it is kept.
  std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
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
