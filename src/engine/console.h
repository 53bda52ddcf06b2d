// The copy run's reports, each a few whole console lines (PrintLine,
// engine.h).
#ifndef TOLVEX_ENGINE_CONSOLE_H
#define TOLVEX_ENGINE_CONSOLE_H

#include <string>

#include "engine/engine.h"

// The four lines of a copy that cannot be created, written in full or
// closed.
void PrintDestinationReport(const std::string& destinationPath);

// The four lines of a source folder that could not be read to its end (or
// at all): the run ends without a count.
void PrintSourceReport(const std::string& sourceDir);

// The four lines of a file that could not be opened for want of a file
// handle, even with every copy waiting named and closed.
void PrintHandlesReport(const std::string& path);

// The four lines of a run stopped by the user (Ctrl+C) or the system before
// the file at `path` was copied.
void PrintStopReport(const std::string& path);

// The empty line and the line of a picture that is there already.
void PrintSkipped();

#endif  // TOLVEX_ENGINE_CONSOLE_H
