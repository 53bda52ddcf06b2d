// The services Tolvex takes from the operating system, each declared here
// once, in the terms of the copy run; no system header and no system type
// leaves this layer: the program's arguments and the console (its lines, the
// progress line, the closing pause's wait for a line, the terminal, a stop
// asked for); the source folder's listing and the opening
// and reading ahead of its files; the local calendar fields of a time; what
// bears a name in the destination; the copies in the making, from their
// start through their writing, flush and read-back to their names, and
// those that runs which died left; the destination's limits (its largest
// file, the handles free); the durability of the files found under names
// and of a folder's names; the setting and mending of a file's times; and a
// helper thread.
#ifndef TOLVEX_PLATFORM_PLATFORM_H
#define TOLVEX_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvex {

// The character between a folder and a name in a path: '/' on POSIX,
// '\' on Windows.
extern const char kDirSeparator;

// Seconds since 1970-01-01 00:00:00 UTC. Negative for a time that cannot be
// expressed: before 1970, a failed conversion, or a year beyond 9999.
using CalendarTime = std::int64_t;

// What a file service reports. Each implementation turns its system's error
// codes into these in one place.
enum class Status {
  kOk,
  kNotFound,     // no such file, or no such folder on the way to it
  kExists,       // the name is taken
  kNotAFile,     // the name is taken by something that is not a regular file
  kDenied,       // the system does not allow it to this program
  kBusy,         // another program holds the file, or the system does, for now
  kUnsupported,  // the file system or the system cannot do this
  kNoHandles,    // the process or the system has no file handle to spare
  kTooLarge,     // the file would be larger than its file system holds
  kEnd,          // a listing has no entry left
  kUnverifiable,  // a copy cannot be read back past the system's memory of it
  kFailed,        // anything else
};

// What a listed entry is, a link not followed: a regular file, a folder,
// or anything else (a link, a FIFO, a device).
enum class EntryKind { kFile, kFolder, kOther };

// One entry of the directory listing: anything whose name matches, a folder
// or a FIFO too, which then fails to open (OpenForReading); a copy's size
// comes with its source's opening.
struct SourceEntry {
  CalendarTime lastWriteTime = -1;  // the time the copy is named after
  std::string name;                 // bare, without the folder
  bool described = true;  // false: listed, but its time could not be had, so
                          // it is taken for a file that cannot be opened
  // What it is, and its size as listed (0 for what is not a regular file):
  // for the progress of a whole card and for finding a card's pictures.
  // Told with its time alone (SearchPattern::timesToo).
  EntryKind kind = EntryKind::kFile;
  std::uint64_t size = 0;
};

// Which entries to list: those of `folder` (which ends in kDirSeparator)
// whose names match `names`, a wildcard pattern where '*' stands for any run
// of characters and '?' for any one, compared without regard to case.
struct SearchPattern {
  std::string folder;
  std::string names;
  bool timesToo = true;  // false: the names alone are asked for, and no time is looked up
};

// An open listing; its contents are the platform's own.
struct Listing;

// Starts a listing and gives its first entry: kOk. kEnd, with nothing to
// close, when the folder is there and no name in it matches; kNotFound when
// there is no such folder (nor a drive, a server or a share on the way to
// it, or a file stands where a folder is named). Any other status, with
// nothing to close, when the folder is there but cannot be read. A `names`
// pattern that holds a separator matches nothing, so a listing never
// reaches beyond `folder`.
Status ListFirst(const SearchPattern& pattern, Listing** listing, SourceEntry* entry);

// Gives the next entry, in the order the system keeps them: kOk. kEnd at
// the listing's end, which only the system's own end is; any other status
// when the folder cannot be read further.
Status ListNext(Listing* listing, SourceEntry* entry);

// Ends a listing that ListFirst started.
void ListClose(Listing* listing);

// The system's own words for the last failure a service of this layer met
// on the calling thread ("No space left on device", "Read-only file
// system"; strerror, FormatMessageW), for the reports: empty where that
// failure had none, or where none came since ForgetSystemReason.
std::string SystemReason();

// Forgets the last failure's words, before a call whose failure a report
// is to explain.
void ForgetSystemReason();

// The arguments the program was started with, after its own name, in
// UTF-8 as the run takes every name: on POSIX `argv` as it is; on Windows
// the command line as the system keeps it, in UTF-16, split as the C
// run-time splits it, so that no name is the best fit of the ANSI code
// page.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The folder that a command-line argument names, ending in kDirSeparator:
// the separator is added unless the argument's last character is one, and
// an empty argument becomes the separator alone. On Windows a final '"'
// stands for the separator, as the C run-time turns the quoted
// "c:\my pictures\" into c:\my pictures".
std::string FolderFromArgument(const std::string& argument);

// Around the run's console output: on Windows the console shows the
// program's code page for the run (UTF-8 where Windows takes the program's
// manifest) and the user's own again afterwards. Nothing elsewhere.
void BeginConsoleOutput();
void EndConsoleOutput();

// The ways a user or the system asks a run to stop: SIGINT (Ctrl+C), SIGTERM
// and SIGHUP (a closed terminal) on POSIX; Ctrl+C, Ctrl+Break and a closed
// console window on Windows. From CatchStops on, the first one only notes
// the request, for StopAsked to tell, so that the run can end cleanly; a
// second one ends the program at once, as it would have without them. A
// signal the program was started with ignored stays ignored. ReleaseStops
// gives them back to the system once the run is over, its exit status
// `status`: on POSIX a signal then ends the program as it would have (its
// status tells the signal); on Windows, whose own handler would end it
// with 0 (under Wine) or a code of its own, a stop then ends the program
// at once with `status`.
void CatchStops();
bool StopAsked();
void ReleaseStops(int status);

// The two streams the console shows: the run's lines, and its progress.
enum class ConsoleStream { kOutput, kErrors };

// Whether `stream` goes to a terminal a user watches (on Windows, a
// console), not to a file or a pipe.
bool IsTerminal(ConsoleStream stream);

// Writes `line` and a line end to standard output, and flushes it. On a
// Windows console the line is written in UTF-16, in one call, so the console
// shows every name as it is, whatever its code page; elsewhere (a file, a
// pipe, a POSIX terminal) its UTF-8 bytes go as they are. A stream that
// failed a write is tried afresh: a line refused is lost alone.
Status WriteConsoleLine(const std::string& line);

// How many characters one line of the terminal that `stream` goes to
// holds; 0 when that cannot be told.
int TerminalColumns(ConsoleStream stream);

// Writes `text`, the progress line's (ASCII, no line end: a carriage
// return begins each drawing over the last), to standard error in one
// write, so that a terminal never shows half a drawing. kOk once all of it
// went; another status when standard error refused it (a terminal gone
// away, a full disk): that text is lost alone, and the next is tried
// afresh.
Status WriteProgressText(const std::string& text);

// The closing pause's wait: reads standard input to the end of one line,
// of any length, and drops it. Nothing past that line is read, so that
// the lines a script gives the commands after this one stay theirs. kOk at
// the line's end; kEnd at the end of the input (an empty or closed pipe or
// file, a last line with no end); another status where there is no input
// or it cannot be read. Each ends the wait. On Windows a Ctrl+C at the
// console does not: the console's handler ends the program (ReleaseStops).
Status WaitForLine();

// A calendar time split into local calendar fields, to the second.
struct LocalTime {
  int year = 0;    // with century
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 60
};

// The local calendar fields of `time` as the system shows that moment. False
// for a negative time, a failed conversion, or a year beyond 9999.
bool LocalFields(CalendarTime time, LocalTime* fields);

// Opens an existing regular file for binary reading, unbuffered: each
// fread is one read of the file. Anything else (a folder, a FIFO,
// a device) fails with kNotAFile, and the call never blocks. Gives the
// file's size in bytes as well, where `size` is not null.
Status OpenForReading(const std::string& path, std::FILE** file, std::uint64_t* size = nullptr);

// Asks the system to start reading `length` bytes of a file open for
// reading, from `offset` on, into its memory now, without waiting, so that
// two disks read at once: a picture on the card and what bears its name on
// the destination are compared side by side. Only a request: the reads
// that follow get the bytes as always. Nothing where the system has no
// such call (Windows reads ahead of sequential reads on its own).
void StartReading(std::FILE* file, std::uint64_t offset, std::uint64_t length);

// Whether ReadAhead does anything here: where it does not, nobody need
// walk ahead of the run to ask for it.
bool CanReadAhead();

// Asks the system to start reading the first `length` bytes of the
// regular file at `path` into its memory, without waiting: the pictures
// the run comes to next and the files under their names, so that a rerun
// that only compares keeps both disks reading. Only a request, safe on a
// thread of its own: what is not a regular file (a link, a FIFO, a device)
// is never opened, nothing is reported, and the reads that follow get the
// bytes as always.
void ReadAhead(const std::string& path, std::uint64_t length);

// What tells whether an open file changed: its size, and its last
// modification to the finest the system keeps it (finer than a name's
// second). Two looks at a file that nothing wrote to between them agree.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's own units
};

// The state of a file open for reading, as its system has it now: asked
// through the open file, so that it is the file read, whatever bears its
// name meanwhile.
Status StateOfOpenFile(std::FILE* file, FileState* state);

// Whether the name `path` still names the file open for reading as `file`
// (OpenForReading opened it by that name): kOk when it does; kExists when
// another file, or anything else, bears the name now (another program
// renamed a file over it, as an editor saves); kNotFound when nothing
// does; another status when it cannot be told. A file is told by its
// device and inode on POSIX, by its volume's serial number and its file
// index on Windows, never by its size or times, which another file may
// share.
Status StillUnderName(std::FILE* file, const std::string& path);

// Whether the folder `inner` is the folder `outer` or lies below it, each
// as the system finds it (a link followed, another spelling of a path to
// it taken as the same): kOk when it does; kNotFound when it does not;
// another status when it cannot be told (either is not there). A folder is
// told as a file is for StillUnderName.
Status FolderHolds(const std::string& outer, const std::string& inner);

// What bears the name `path`, links not followed: kExists when a regular
// file does, kNotAFile when anything else does (a link to anything, a
// folder, a FIFO), kNotFound when nothing does, another status when it
// cannot be told.
Status LookUpName(const std::string& path);

// A copy in the making, written where it is never mistaken for a complete
// copy: as a file with no name yet, or under a temporary name of the tool's
// own in the destination folder. It gets its own name only once complete,
// durable and read back (why: the barrier in the engine's naming.cpp,
// NameFlushedCopies).
struct NewCopy {
  std::FILE* stream = nullptr;  // open for binary reading and writing, unbuffered
  std::string temporaryPath;    // empty while the copy has no name at all
  std::string path;             // the name the complete copy is to get
  std::string flushFailure;     // the system's words for a flush that failed it (SyncNewCopies)
};

// Starts a copy that is to be named `path`, in that path's folder. Fails
// when the folder is missing or the copy cannot be created there.
Status OpenNewCopy(const std::string& path, NewCopy* copy);

// Removes from `folder` (which ends in kDirSeparator) the copies in the
// making that runs of this machine, since it last started, left under
// temporary names when they died: those whose process is gone; and the
// empty files under copies' names that such runs claimed, killed before
// they renamed the copy over them (where the file system claims names
// so). Those of another machine or start, or of a run still going, stay.
// Nothing where the system cannot tell its start apart. On Windows, which
// removes such a copy itself when its process dies but not when the
// machine does, and names a copy without a claim: those that no program
// holds open, as a run keeps each of its copies open until it is named or
// discarded.
void RemoveLeftoverCopies(const std::string& folder);

// What an empty file under a copy's name is, where the file system names
// copies by a claim (an empty file made under the name, the copy renamed
// over it; platform_posix.cpp's ClaimThenRename): kHeld while a run of this
// machine that still goes claims it, however long it stands (a run stopped
// with Ctrl+Z, or stalled); kGone when it was the claim of a run of this
// machine that is gone, which is removed now, so that the name is looked
// at again; kNone where neither can be told (another program's empty file,
// the claim of a run on another machine, or of a run before the machine's
// last start, which a power cut leaves). On Windows, which names copies
// without claims, always kNone.
enum class Claim { kNone, kHeld, kGone };
Claim JudgeClaim(const std::string& path);

// The largest file, in bytes, that the file system holding `folder` (which
// ends in kDirSeparator) can hold, where it is known to be smaller than any
// picture may be: FAT's 4 GiB less a byte (less where its program in user
// space holds less). The largest value there is where nothing smaller is
// known.
std::uint64_t LargestFileIn(const std::string& folder);

// The largest file FAT (and FAT32) holds: 4 GiB less a byte.
constexpr std::uint64_t kLargestFatFile = (std::uint64_t{1} << 32) - 1;

// Writes `length` bytes to a copy in the making: kOk when all of them went;
// kTooLarge when the copy would grow larger than its file system holds; any
// other status when the write failed otherwise (a full disk, a write
// limit of the process, an error of the disk).
Status WriteToCopy(std::FILE* copy, const void* data, std::size_t length);

// How many copies in the making may stay open at once: the file handles the
// process has free when the run starts, less room for the other files it
// opens. The run shares them out between the batch it flushes and the one
// it gathers.
std::size_t NewCopiesOpenAtOnce();

// Starts writing `length` bytes of a copy's data from `offset` on to its
// disk now, without waiting for it, so that the disk works while the next
// piece or picture is read; the flush of its batch then has that much less
// to wait for. Nothing where the system has no such call.
void StartWriteBack(std::FILE* file, std::uint64_t offset, std::uint64_t length);

// Puts the written data and times of each copy on stable storage, with one
// flush of the destination's file system for them all where the system has
// one that can be trusted, and one flush per copy where it has not (a file
// system in user space: then the device or image beneath it too, where
// its mount names one this process may open, and what the system keeps
// of that device in memory is dropped, so that the read-backs reach it).
// `results` gets each copy's status: kOk when it is durable, kFailed when
// it could not be written in full (a write-back error, a full disk found
// only now), the system's words for that in the copy's flushFailure. Safe
// on a thread of its own while the run works on other files.
void SyncNewCopies(const std::vector<NewCopy*>& copies, std::vector<Status>* results);

// The room a copy is read back through: on a boundary of this many bytes,
// and a whole number of them long, as a read that bypasses the system's
// memory asks of its buffer (a disk's sector, a page).
constexpr std::size_t kReadBackAlignment = 4096;

// One of the copies a read-back reads (ReadBackCopies): the copy, the
// bytes written to it, and what its read-back came to, with the system's
// words for a read that failed.
struct CopyToReadBack {
  NewCopy* copy = nullptr;
  std::uint64_t length = 0;
  Status status = Status::kFailed;
  std::string failure;
};

// What a read-back hands each piece it read to: the copy's place in the
// list, and the bytes; false stops the read-back.
using TakePiece = bool (*)(void* context, std::size_t copy, const unsigned char* bytes,
                           std::size_t length);

// Reads durable copies back from their disk, not from what the system keeps
// of them in memory (the bytes just written), so that what the disk holds is
// what it gives: each copy's bytes from its start, `length` of them (as
// many as were written to it), and one more where it holds more, or all it
// holds where that is less, so that a copy of another length shows as one.
// Each read starts on a boundary of kReadBackAlignment and is a whole number
// of it long, into `room` (`roomBytes`, both of kReadBackAlignment), and none
// starts at or past its copy's end (on Windows, of the volume's sector
// where that is larger, through a room of the layer's own where `room`
// does not keep it); each piece read is handed to `take`, a copy's pieces
// in order, the bytes past those promised left out. Where the system can
// (Linux's direct reads), several reads are at the disk at once, of one
// copy or of several, each in a part of the room; elsewhere the copies are
// read one after the other. Each copy's status: kOk once read;
// kUnverifiable where the system cannot read it past its memory, or cannot
// show that it did (a drop of its pages that left them, a file system that
// reads through its memory whatever it is told), so that what it would
// give proves nothing of the disk; another status when a read of it fails.
// A `take` that stops the read-back leaves every copy not read to its end
// with kFailed. A file system kept in memory alone (tmpfs) is read back
// from that memory, which is its disk. Below a network folder the read
// reaches the server, which may answer from its own memory; below a file
// system in user space, its program, which reads its device as
// SyncNewCopies left it. Safe on a thread of its own while the run works
// on other files.
void ReadBackCopies(std::vector<CopyToReadBack>* copies, unsigned char* room,
                    std::size_t roomBytes, TakePiece take, void* context);

// Gives a durable copy its name `copy->path`, which it never takes from
// another file, and closes it. kExists, with the copy still open and
// unnamed, when anything bears the name by then; on any other failure the
// copy is removed and the name stays as it was.
Status NameNewCopy(NewCopy* copy);

// A thread of the run's own, for work that waits on the disk while the run
// goes on.
struct HelperThread;

// Marks state that the run's own thread alone touches, never a helper
// thread's work: it takes no guard, and a helper that touched it would
// race. A mark for the reader (what a helper shares carries
// TOLVEX_GUARDED_BY, which the analysis checks; this it cannot).
#define TOLVEX_RUN_THREAD_ONLY

// Starts `work(context)` on a thread of its own, with a small stack. False,
// with nothing started, when the system has none to give (no memory for
// it, too many threads).
bool StartHelperThread(void (*work)(void*), void* context, HelperThread** thread);

// Waits for the thread's work to return, and lets the thread go.
void JoinHelperThread(HelperThread* thread);

// Puts the names given in `folder` (which ends in kDirSeparator) on stable
// storage, removing first any temporary name that stayed beside a named
// copy because its removal failed; below a file system in user space, on
// the device beneath it too, where its mount names one this process may
// open (with what the files a skip relied on wrote there).
Status SyncFolder(const std::string& folder);

// Puts files that the run found under their names in one folder and relied
// on (a picture skipped because this very picture bears its name, another
// program's copy among them) on stable storage, their data and times: with
// one flush of their file system where the system has one that can be
// trusted, and file by file where it has not (a file system in user space;
// Windows). SyncFolder then does the same for their names. On failure gives
// the first path that could not be flushed in `failed`.
Status SyncFoundFiles(const std::vector<std::string>& paths, std::string* failed);

// Closes the copy and removes it. On the run's own thread alone: it
// touches what the layer keeps of the run's names in the making.
void DiscardNewCopy(NewCopy* copy);

// Sets the last-access and last-modification times of an open file, to the
// whole second, leaving its creation time alone. What the stream still
// buffers is written first, so the closed file keeps these times. Either
// both times are set, or the call fails.
Status SetFileTimes(std::FILE* file, CalendarTime access, CalendarTime modification);

// Gives the regular file `path`, open for reading as `file`
// (OpenForReading), the last-modification time `modification`, and the
// same last-access time, unless its modification time is that one already
// as its file system keeps times (FAT's to 2 s, an odd second rounded down
// or up): a copy found
// under its name whose time was moved (FAT through a file system in user
// space stamps a file when it is renamed) gets its source's time again.
// The flush of the file's times is the caller's (SyncFoundFiles). kOk when
// the file has that time, set now or before; another status when it could
// not be told or set.
Status MendFileTimes(std::FILE* file, const std::string& path, CalendarTime modification);

}  // namespace tolvex

#endif  // TOLVEX_PLATFORM_PLATFORM_H
