// The few calls of its own system that each OS file gives shared.cpp,
// which holds what the two platform layers do alike around them; they
// call nothing of shared.cpp's back. For the platform layer alone: the
// rest of the program sees platform.h.
#ifndef TOLVEX_PLATFORM_SYSTEM_H
#define TOLVEX_PLATFORM_SYSTEM_H

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvex {

// Opens the listing of `pattern.folder`, for FirstEntry and ListNext to
// give the names that match: kOk; kEnd, with nothing open, where the folder
// is there and nothing can match; kNotFound, with nothing open, where there
// is no such folder; any other status, with nothing open, where the folder
// cannot be read.
Status OpenListing(const SearchPattern& pattern, Listing** listing);

// The first entry of a listing just opened, as ListFirst promises it: kEnd
// where none matches.
Status FirstEntry(Listing* listing, SourceEntry* entry);

// Flushes the file system that holds the file `path` whole, where the
// system has such a flush that can be trusted: false where it has none, or
// the flush fails.
bool SyncFileSystemHolding(const std::string& path);

// Puts one file the run found, and relies on, on stable storage: false
// where it is gone or its flush fails; true also where the system lets
// nothing more be asked of it.
bool SyncFoundFile(const std::string& path);

// Gives the durable copy its name `copy->path` without ever replacing what
// bears that name, the copy still open: kExists, with the copy unnamed and
// ready for another name, when anything bears it by then; any other failure
// leaves the copy for the caller to remove.
Status GiveCopyItsName(NewCopy* copy);

// Takes a name just given back from its copy, whose close failed.
void TakeBackName(const std::string& path);

// Puts each copy whose result is still kOk on stable storage, and sets its
// result to kFailed where that fails.
void FlushCopies(const std::vector<NewCopy*>& copies, std::vector<Status>* results);

// Whether the system can give a file the time `time`.
bool SettableTime(CalendarTime time);

// Sets the last-access and last-modification times of the open file, whose
// stream holds nothing back, both times settable.
Status SetTimesOfFile(std::FILE* file, CalendarTime access, CalendarTime modification);

}  // namespace tolvex

#endif  // TOLVEX_PLATFORM_SYSTEM_H
