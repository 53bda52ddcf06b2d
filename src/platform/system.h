// Between platform.cpp, which holds what the two platform layers do alike,
// and the OS files: the few calls of its own system that each OS file gives
// it, and what it gives them back. For the platform layer alone: the rest
// of the program sees platform.h.
#ifndef TOLVEX_PLATFORM_SYSTEM_H
#define TOLVEX_PLATFORM_SYSTEM_H

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvex {

// Given by each OS file.

// Opens the listing of `pattern.folder`, for FirstEntry and ListNext to
// give the names that match: kOk; kNotFound, with nothing open, where
// there is nothing to list; any other status, with nothing open, where the
// folder cannot be read.
Status OpenListing(const SearchPattern& pattern, Listing** listing);

// The first entry of a listing just opened, as ListFirst promises it.
Status FirstEntry(Listing* listing, SourceEntry* entry);

// The C run-time's stream over the open descriptor `fd`, in `mode`; null
// when it gives none.
std::FILE* StreamOfDescriptor(int fd, const char* mode);

// Closes a descriptor that no stream holds.
void CloseDescriptor(int fd);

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

// The system's own thread, as each OS file keeps it.
struct SystemThread;

// Starts RunHelperWork(helper) on a thread of the system's with a stack of
// kHelperStackBytes: null, with nothing started, when the system gives none.
SystemThread* StartSystemThread(HelperThread* helper);

// Waits for the thread to end, and lets it go.
void JoinSystemThread(SystemThread* thread);

// Given by platform.cpp.

// What each system's thread runs: the work the helper was started for.
void RunHelperWork(HelperThread* helper);

// Wraps the open descriptor `fd` in an unbuffered binary stream of `mode`:
// the copy run reads and writes a piece of its own buffer in one call each,
// so a stream buffer would only copy each piece once more. `refused`, with
// the descriptor closed, when the C run-time gives no stream.
Status UnbufferedStream(int fd, const char* mode, Status refused, std::FILE** file);

// Writes `line` and a line end to the C++ run-time's standard output as
// bytes, and flushes it: kFailed when the stream refused it.
Status WriteLineToOutput(const std::string& line);

}  // namespace tolvex

#endif  // TOLVEX_PLATFORM_SYSTEM_H
