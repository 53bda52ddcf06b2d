// The copy-and-rename engine: lists the source folder's pictures, names each
// copy after its source's modification time, copies it whole, piece by
// piece, and gives the copy the source's modification time.
#ifndef TOLVEX_ENGINE_ENGINE_H
#define TOLVEX_ENGINE_ENGINE_H

#include <cstdio>
#include <string>

#include "platform/platform.h"

// What one run works on, as the command line gave it.
struct RunSettings {
  std::string sourceDir;       // ends in kDirSeparator
  std::string destinationDir;  // ends in kDirSeparator
  std::string extension;       // as typed: no dot added or removed
};

// Copies every file of the source folder whose name ends in a dot and the
// extension, ignoring case, into the destination folder under its time-stamp
// name, writing every step and every problem to the console. Returns the exit
// status: 0 when every picture listed is in the destination (or there was
// none), 1 when the run was cut short, 2 when the listing was walked to its
// end but a file was left behind (it could not be opened, read, or named
// after its time).
int RunCopy(const RunSettings& settings);

// The destination path for a file last modified at `modificationTime`: the
// destination folder, the local time as 14 digits (yyyymmddhhmmss), a dot
// and the extension. A `copyNumber` above 0 names another picture of the
// same second: "-" and the number stand between the stamp and the dot
// (19980714090532-1.jpg). False for a time that cannot be expressed.
bool MakeStampName(CalendarTime modificationTime, const RunSettings& settings,
                   std::string* destinationPath, unsigned copyNumber = 0);

// Writes one console line and flushes it, so that the user sees each step
// before the next one begins. A line the console refused (a write error)
// does not keep the next ones from being written.
void PrintLine(const std::string& text);

// Gives the still-open copy the source's modification time as its
// last-access and last-modification time. False, with nothing set, on
// failure.
bool CarryOverTimes(std::FILE* destination, CalendarTime modificationTime);

#endif  // TOLVEX_ENGINE_ENGINE_H
