// The program under test: build/tolvex, or the Windows build, tolvex.exe,
// run under Wine, as TOLVEX_PROGRAM names it; and how each shows paths and
// lines and lists a folder.
#ifndef TOLVEX_TESTS_E2E_TARGET_H
#define TOLVEX_TESTS_E2E_TARGET_H

#include <string>
#include <vector>

#include "child.h"

Child StartTolvex(const std::string& folder, const std::vector<std::string>& arguments,
                  const RunOptions& options = {});
RunResult RunTolvex(const std::string& folder, const std::vector<std::string>& arguments,
                    const RunOptions& options = {});

// True when the program under test is the Windows build, which runs under
// Wine.
bool TargetIsWindows();
// True when the program under test is the native one built with Linux's
// own calls (files with no name, renameat2, syncfs, sync_file_range); false
// for the Windows program and for the build without them
// (TOLVEX_LINUX_CALLS=OFF), which takes the portable POSIX fallbacks.
bool ProgramUsesLinuxCalls();
// A path written with '/' as the program takes and shows it: with '\' on
// Windows.
std::string Shown(const std::string& path);
// A text written with '\n' line ends as it reaches the screen: CR LF on
// Windows.
std::string OnScreen(const std::string& text);

// The Wine prefix the Windows program runs in.
std::string WinePrefix();
// The test build of the program under test with the fault seam (seam/),
// beside its tests: the program under test itself where that is the test
// build (the Windows one, which the Wine suite runs).
std::string SeamedProgram();

// The card program's test build with the fault seam, beside the tests.
std::string SeamedCardProgram();
// The program that copies a whole card, tolvex-card, beside the program
// under test and of its build.
std::string CardProgram();
// The holder program the Windows build makes beside its tests.
std::string WindowsHolder();

// The names in `folder` in the order the program's listing gives them: the
// order of readdir on POSIX; on Windows (NTFS, and Wine) by name, compared
// in upper case.
std::vector<std::string> ListingOrder(const std::string& folder);

#endif  // TOLVEX_TESTS_E2E_TARGET_H
