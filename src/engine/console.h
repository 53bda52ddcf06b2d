// The copy run's console lines: every message a whole line, flushed at its
// end, so the user sees each step before the next one begins.
#ifndef TOLVEX_ENGINE_CONSOLE_H
#define TOLVEX_ENGINE_CONSOLE_H

#include <string>

void PrintLine(const std::string& text);

// The four lines of a copy that cannot be created, written in full or
// closed.
void PrintDestinationReport(const std::string& destinationPath);

// The empty line and the line of a picture that is there already.
void PrintSkipped();

#endif  // TOLVEX_ENGINE_CONSOLE_H
