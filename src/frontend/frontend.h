// The console front end: the banner, the argument rules, the help text and
// the closing pause.
#ifndef TOLVEX_FRONTEND_FRONTEND_H
#define TOLVEX_FRONTEND_FRONTEND_H

#include <string>
#include <vector>

#include "engine/engine.h"

namespace tolvex {

void PrintBanner();
void PrintHelp();

// Writes the closing prompt and waits for one line of input; the end of the
// input ends the wait as well.
void PauseBeforeExit();

// Turns the user's arguments (the program's name not among them) into the
// run's settings. False when there are not two or three of them.
bool MakeRunSettings(const std::vector<std::string>& arguments, RunSettings* settings);

}  // namespace tolvex

#endif  // TOLVEX_FRONTEND_FRONTEND_H
