// The console front ends of the project's two programs, tolvex and
// tolvex-card: the banner, the argument rules, the help texts, the closing
// pause and the exit status, around the engine's runs.
#ifndef TOLVEX_FRONTEND_FRONTEND_H
#define TOLVEX_FRONTEND_FRONTEND_H

#include <string>
#include <vector>

#include "engine/card.h"
#include "engine/engine.h"

namespace tolvex {

void PrintBanner();
void PrintHelp();      // tolvex's
void PrintCardHelp();  // tolvex-card's

// Writes the closing prompt and waits for one line of input; the end of the
// input ends the wait as well.
void PauseBeforeExit();

// Turns the user's arguments (the program's name not among them) into the
// run's settings. False when there are not two or three of them.
bool MakeRunSettings(const std::vector<std::string>& arguments, RunSettings* settings);

// The same for a card's copy: false when there are not two.
bool MakeCardSettings(const std::vector<std::string>& arguments, CardSettings* settings);

// What a program does with the user's arguments: false, with nothing
// done, where they are not the program's; else it runs, with a stop asked
// for meanwhile ending the run cleanly, and gives its exit status.
using ProgramRun = bool (*)(const std::vector<std::string>& arguments, int* status);

// tolvex's run, and tolvex-card's.
bool RunTolvex(const std::vector<std::string>& arguments, int* status);
bool RunTolvexCard(const std::vector<std::string>& arguments, int* status);

// A program's whole life: the banner, then its run or, for arguments that
// are not its, its help text (and the status `helpStatus`), then the
// closing pause; gives the exit status.
int ServeProgram(int argc, char** argv, ProgramRun run, void (*help)(), int helpStatus);

}  // namespace tolvex

#endif  // TOLVEX_FRONTEND_FRONTEND_H
