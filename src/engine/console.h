// The console lines of the engine and the front end: one line at a time,
// and the copy run's reports, each a few whole lines.
#ifndef TOLVEX_ENGINE_CONSOLE_H
#define TOLVEX_ENGINE_CONSOLE_H

#include <string>

namespace tolvex {

// Writes one console line and flushes it, so that the user sees each step
// before the next one begins. A line the console refused (a write error)
// does not keep the next ones from being written.
void PrintLine(const std::string& text);

// The four lines of a copy that cannot be created, written in full or
// closed.
void PrintDestinationReport(const std::string& destinationPath);

// The four lines of a source folder that could not be read to its end (or
// at all): the run ends without a count.
void PrintSourceReport(const std::string& sourceDir);

// "The destination disk did not keep the copy of file <source>": its copy,
// read back from the disk, was not what was written.
void PrintDamagedReport(const std::string& sourcePath);

// "Unable to verify the copy of file <source>": its copy could not be read
// back past the system's memory of it, so nothing showed its disk kept it.
void PrintUnverifiedReport(const std::string& sourcePath);

// The four lines of a file that could not be opened for want of a file
// handle, even with every copy waiting named and closed.
void PrintHandlesReport(const std::string& path);

// The four lines of a run stopped by the user (Ctrl+C) or the system before
// the file at `path` was copied.
void PrintStopReport(const std::string& path);

// The four lines of a file too large for the destination's file system
// (FAT's 4 GiB): the run ends there, as the files after it may be as large.
void PrintTooLargeReport(const std::string& sourcePath);

// The empty line and the line of a picture that is there already.
void PrintSkipped();

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_CONSOLE_H
