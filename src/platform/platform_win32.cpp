// The platform services on Windows, through the wide ("W") functions: the
// run's paths and names are UTF-8, and they become UTF-16 here, on their way
// to the system, and back, so every name is what it is under any code page.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/text.h"

namespace tolvex {

const char kDirSeparator = '\\';

// The C run-time's own splitting of the command line in UTF-16, which msvcrt
// gives every program though its headers declare it for the run-time's own
// start alone.
struct StartupInfoOfRunTime {
  int newMode;  // cppcheck-suppress unusedStructMember ; the run-time reads it
};
extern "C" int __wgetmainargs(  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    int* argc, wchar_t*** argv, wchar_t*** environment, int wildcards,
    StartupInfoOfRunTime* startup);

struct Listing {
  HANDLE find = INVALID_HANDLE_VALUE;
  std::wstring names;      // the pattern, folded as the names are
  WIN32_FIND_DATAW first;  // what FindFirstFileW found, for FirstEntry
};

namespace {

// FILETIME counts 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
constexpr ULONGLONG kTicksPerSecond = 10000000ULL;
constexpr ULONGLONG kEpochOffsetSeconds = 11644473600ULL;  // 1601 to 1970

// The last failure's error code that became a Status on this thread, for
// its words (SystemReason); ERROR_SUCCESS for none.
thread_local DWORD gLastError = ERROR_SUCCESS;

// The one place where GetLastError becomes a Status.
Status StatusFromLastError(DWORD error) {
  if (error != ERROR_SUCCESS && error != ERROR_NO_MORE_FILES) {
    gLastError = error;
  }
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return Status::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Status::kExists;
    // Only another program's hold is worth waiting out: a refusal (a
    // read-only file, a folder without the right to write) stays a
    // refusal however long the run waits.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Status::kBusy;
    case ERROR_ACCESS_DENIED:
      return Status::kDenied;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
      return Status::kUnsupported;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_SYSTEM_RESOURCES:
      return Status::kNoHandles;
    case ERROR_FILE_TOO_LARGE:
      return Status::kTooLarge;
    case ERROR_NO_MORE_FILES:  // a listing's end, a failure to every other call
    case ERROR_BROKEN_PIPE:    // the end of a pipe's input, its writer gone
      return Status::kEnd;
    default:
      return Status::kFailed;
  }
}

ULONGLONG TicksFromFileTime(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTimeFromTicks(ULONGLONG ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffULL);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

// A file system time as local calendar fields, shifted by the system's
// offset from UTC in force now, daylight saving included: the time Windows
// shows for the file.
bool SystemTimeFromFileTime(const FILETIME& universal, SYSTEMTIME* local) {
  FILETIME shifted;
  return FileTimeToLocalFileTime(&universal, &shifted) != 0 &&
         FileTimeToSystemTime(&shifted, local) != 0 && local->wYear <= 9999;
}

// A listed file time as a calendar time: -1 for a zero time, a time whose
// local fields cannot be formed, or one before 1970.
CalendarTime CalendarTimeFromFileTime(const FILETIME& time) {
  SYSTEMTIME local;
  const ULONGLONG ticks = TicksFromFileTime(time);
  if (ticks == 0 || !SystemTimeFromFileTime(time, &local)) {
    return -1;
  }
  const ULONGLONG seconds = ticks / kTicksPerSecond;
  return seconds < kEpochOffsetSeconds ? -1
                                       : static_cast<CalendarTime>(seconds - kEpochOffsetSeconds);
}

bool FileTimeFromCalendarTime(CalendarTime time, FILETIME* fileTime) {
  const auto seconds = static_cast<ULONGLONG>(time);
  if (time < 0 || seconds > (~0ULL / kTicksPerSecond) - kEpochOffsetSeconds) {
    return false;
  }
  *fileTime = FileTimeFromTicks((seconds + kEpochOffsetSeconds) * kTicksPerSecond);
  return true;
}

bool LocalSystemTime(CalendarTime time, SYSTEMTIME* local) {
  FILETIME universal;
  return FileTimeFromCalendarTime(time, &universal) && SystemTimeFromFileTime(universal, local);
}

// The way back: local fields with no milliseconds, undone by the same
// offset, so the file gets the instant the listing gave, to the second.
// Both steps use the offset in force now, so the round trip gives back its
// input; it is kept for what it refuses: an instant whose local fields
// cannot be formed (a local year past 9999), which the listing reports as
// no time at all and the copy's name could not show either.
bool FileTimeFromLocalFields(CalendarTime time, FILETIME* universal) {
  SYSTEMTIME local;
  FILETIME shifted;
  if (!LocalSystemTime(time, &local)) {
    return false;
  }
  local.wMilliseconds = 0;
  return SystemTimeToFileTime(&local, &shifted) != 0 &&
         LocalFileTimeToFileTime(&shifted, universal) != 0;
}

// UTF-8, the run's text, as UTF-16, the system's. A name Windows holds may
// carry a lone surrogate, which no UTF-8 has: it travels as the three bytes
// its code would take (as WTF-8 does), so every name the listing gives
// comes back to the system as it was. A byte that starts no character
// becomes U+FFFD.
std::wstring WideOf(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = 0;
    const std::size_t length = Utf8CharacterAt(text, i, &point, true);
    if (length == 0) {
      wide += static_cast<wchar_t>(0xFFFD);
      ++i;
      continue;
    }
    std::uint32_t code = point;
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<wchar_t>(0xD800 + (code >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (code & 0x3FFu));
    } else {
      wide += static_cast<wchar_t>(code);
    }
    i += length;
  }
  return wide;
}

// The way back, from the system's UTF-16 to the run's UTF-8.
std::string Utf8Of(const wchar_t* text, std::size_t size) {
  std::string narrow;
  narrow.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    std::uint32_t code = static_cast<std::uint16_t>(text[i]);
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < size &&
        static_cast<std::uint16_t>(text[i + 1]) >= 0xDC00 &&
        static_cast<std::uint16_t>(text[i + 1]) < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint16_t>(text[++i]) - 0xDC00);
    }
    if (code < 0x80) {
      narrow += static_cast<char>(code);
    } else if (code < 0x800) {
      narrow += static_cast<char>(0xC0 | (code >> 6));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      narrow += static_cast<char>(0xE0 | (code >> 12));
      narrow += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      narrow += static_cast<char>(0xF0 | (code >> 18));
      narrow += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      narrow += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return narrow;
}

std::string Utf8Of(const wchar_t* text) { return Utf8Of(text, std::wcslen(text)); }

// Whether `path` is in the system's own form already: \\?\ (no limit on
// its length, nothing of it changed) or \\.\ (a device).
bool InSystemForm(const std::wstring& path) {
  return path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' &&
         (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\';
}

// Whether a name of the path `wide` (not . or ..) ends in a dot or a
// space: a folder of a card may bear such a name (one written by another
// system), which the system's making whole of a path strips from it,
// taking the path for another folder's (ABC. for ABC).
bool HoldsNameEndingInDotOrSpace(const std::wstring& wide) {
  std::wstring::size_type start = 0;
  for (std::wstring::size_type at = 0; at <= wide.size(); ++at) {
    if (at == wide.size() || wide[at] == L'\\' || wide[at] == L'/') {
      const std::wstring name = wide.substr(start, at - start);
      if (!name.empty() && name != L"." && name != L".." &&
          (name.back() == L'.' || name.back() == L' ')) {
        return true;
      }
      start = at + 1;
    }
  }
  return false;
}

// `wide` made whole name by name: from its drive's root (X:\), or, for a
// relative path, the current folder's; . dropped, .. taking the name
// before it away, every other name kept as it is. False where it is
// neither (a share's path, one relative to a drive or to its root): the
// system then makes it whole.
bool WholeByNames(const std::wstring& wide, std::wstring* whole) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  std::wstring full = wide;
  const bool qualified = wide.size() >= 3 && wide[1] == L':' && separator(wide[2]);
  if (!qualified) {
    if (wide.empty() || separator(wide[0]) || (wide.size() >= 2 && wide[1] == L':')) {
      return false;
    }
    wchar_t here[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, here);
    if (length == 0 || length >= MAX_PATH || length < 3 || here[1] != L':') {
      return false;  // none, too long for the call, or a share's
    }
    full = std::wstring(here, length) + L'\\' + wide;
  }
  std::vector<std::wstring> names;
  std::wstring::size_type start = 3;
  for (std::wstring::size_type at = 3; at <= full.size(); ++at) {
    if (at == full.size() || separator(full[at])) {
      const std::wstring name = full.substr(start, at - start);
      if (name == L"..") {
        if (!names.empty()) {
          names.pop_back();
        }
      } else if (!name.empty() && name != L".") {
        names.push_back(name);
      }
      start = at + 1;
    }
  }
  *whole = L"\\\\?\\" + full.substr(0, 2) + L'\\';
  for (std::size_t i = 0; i < names.size(); ++i) {
    *whole += names[i];
    if (i + 1 < names.size()) {
      *whole += L'\\';
    }
  }
  if (!names.empty() && separator(wide.back())) {
    *whole += L'\\';
  }
  return true;
}

// `wide` made whole, as the system would (a relative path from the current
// folder, a drive-relative one from that drive's, . and .. taken out), and
// given the \\?\ prefix, which lifts the limit of 260 characters and has
// the system take every name as it is; one with a name ending in a dot or
// a space made whole name by name, keeping it. One the system cannot make
// whole is given as it is, for the call to refuse.
std::wstring WholePath(const std::wstring& wide) {
  std::wstring byNames;
  if (HoldsNameEndingInDotOrSpace(wide) && WholeByNames(wide, &byNames)) {
    return byNames;
  }
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return wide;
  }
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) {
    return wide;
  }
  full.resize(length);
  if (InSystemForm(full)) {
    return full;
  }
  if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\') {
    return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  }
  return L"\\\\?\\" + full;
}

// A path of the run as the wide functions are given it: its folder made
// whole (WholePath), and its last name appended as it is, so that a folder
// and every name in it can be as long as the file system allows. The last
// name is the listing's, or a copy's own, and is never made whole: the
// system would take aux.jpg, con.jpg or COM1.jpg for a device (\\.\AUX)
// and strip a final dot or space, which under \\?\ it keeps. A path that
// ends in its folder (or in . or ..) is made whole as a folder. A path in
// the system's form already is the user's own, as typed.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = WideOf(path.empty() ? std::string(".") : path);
  if (InSystemForm(wide)) {
    return wide;
  }
  const std::wstring::size_type split = wide.find_last_of(L"\\/:");
  const std::wstring name = split == std::wstring::npos ? wide : wide.substr(split + 1);
  if (name.empty() || name == L"." || name == L"..") {
    return WholePath(wide);
  }
  std::wstring folder = WholePath(split == std::wstring::npos ? std::wstring(L".")
                                                              : wide.substr(0, split + 1));
  if (!InSystemForm(folder)) {
    return wide;  // a folder the system cannot make whole
  }
  if (folder.back() != L'\\') {
    folder += L'\\';
  }
  return folder + name;
}

// A name (or a pattern) as the listing compares it: in UTF-16, in upper
// case, as the file system ignores case.
std::wstring Folded(std::wstring wide) {
  if (!wide.empty()) {
    const int length = static_cast<int>(wide.size());
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), length, &wide[0], length);
  }
  return wide;
}

// Whether the last character of `text` is '\'. The run's text is UTF-8,
// where no byte of a letter beyond ASCII is that of '\' (in the double-byte
// code pages it can be: the 0x5C of 表 in 932).
bool EndsInBackslash(const std::string& text) { return !text.empty() && text.back() == '\\'; }

// The user's output code page while the run shows its own; 0 when the run
// has not changed it. Shared: the main thread sets it, and both the main
// thread and the console's handler thread (on Ctrl+C, or a second one) take
// it back, so it is taken with one exchange and restored once.
std::atomic<UINT> gUserOutputPage{0};

BOOL WINAPI RestoreConsoleOnBreak(DWORD /*event*/) {
  EndConsoleOutput();
  return FALSE;  // the program ends as it would have
}

// Set by the console's handler, read by the run.
volatile LONG gStopAsked = 0;

// Called by the system on a thread of its own. The first Ctrl+C or
// Ctrl+Break is noted and handled; the second ends the program at once, as
// the system's own handler does, with the status that says so (Wine's own
// would exit with 0, as if the run had succeeded). A closed window ends the
// program once this returns, whatever it returns, so it returns never: the
// run ends cleanly and exits meanwhile, within the few seconds the system
// allows before it ends the program itself.
BOOL WINAPI NoteStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (InterlockedExchange(&gStopAsked, 1) != 0 && event != CTRL_CLOSE_EVENT) {
    EndConsoleOutput();  // the user's code page back, as on every way out
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  if (event == CTRL_CLOSE_EVENT) {
    Sleep(INFINITE);
  }
  return TRUE;
}

void FillEntry(const WIN32_FIND_DATAW& found, SourceEntry* entry) {
  *entry = SourceEntry{};
  entry->lastWriteTime = CalendarTimeFromFileTime(found.ftLastWriteTime);
  entry->name = Utf8Of(found.cFileName);
  // A link (a reparse point) is never taken for what it leads to.
  const DWORD attributes = found.dwFileAttributes;
  entry->kind = (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0
                    ? EntryKind::kOther
                : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder
                                                               : EntryKind::kFile;
  entry->size = entry->kind == EntryKind::kFile
                    ? (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow
                    : 0;
}

// Whether `folder` (as the run gives it) is a folder that is there.
bool FolderIsThere(const std::string& folder) {
  const DWORD attributes = GetFileAttributesW(SystemPath(folder).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The Win32 handle under a stream. It comes back as an integer; Win32 takes
// it as a pointer.
HANDLE HandleOf(std::FILE* file) {
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(_fileno(file)));
}

// Wraps the open descriptor `fd` in an unbuffered binary stream of `mode`
// (Unbuffered): `refused`, with the descriptor closed, when the C run-time
// gives no stream.
Status UnbufferedStream(int fd, const char* mode, Status refused, std::FILE** file) {
  std::FILE* opened = _fdopen(fd, mode);
  if (opened == nullptr) {
    ForgetSystemReason();  // the C run-time's own refusal, without the system's words
    (void)_close(fd);
  }
  return Unbuffered(opened, refused, file);
}

// Opens a file with CreateFileW, without sharing restrictions, and wraps it
// in an unbuffered binary stream.
Status OpenStream(const std::string& path, DWORD access, DWORD creation, DWORD attributes,
                  int streamFlags, const char* mode, std::FILE** file) {
  const HANDLE handle = CreateFileW(SystemPath(path).c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    creation, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return StatusFromLastError(GetLastError());
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {  // a console, a pipe, a device such as NUL
    CloseHandle(handle);
    return Status::kNotAFile;
  }
  // The C run-time keeps a table of descriptors and one of streams; a full
  // one is as much a want of handles as the system's. With a valid
  // descriptor and mode, a stream is refused only when none is left (and
  // then without errno, under Wine). The run-time tells a full table by its
  // errno alone, which the system's error codes do not show.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), streamFlags | _O_BINARY);
  if (fd == -1) {
    const bool full = errno == EMFILE;
    CloseHandle(handle);
    return full ? Status::kNoHandles : Status::kFailed;
  }
  return UnbufferedStream(fd, mode, Status::kNoHandles, file);
}

// Marks the open file to be deleted when its last handle closes, or takes
// that mark back.
Status DeleteOnClose(std::FILE* file, bool remove) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  if (SetFileInformationByHandle(HandleOf(file), FileDispositionInfo, &disposition,
                                 sizeof disposition) == 0) {
    return StatusFromLastError(GetLastError());
  }
  return Status::kOk;
}

// Runs `attempt` until it succeeds or fails for a reason other than another
// program holding the file (a virus scanner opens every new file for a
// moment), waiting 10, 20, 40 ... ms, about two seconds at most.
template <typename Attempt>
Status WhileBusy(Attempt attempt) {
  DWORD wait = 10;
  for (;;) {
    if (attempt()) {
      return Status::kOk;
    }
    const Status status = StatusFromLastError(GetLastError());
    if (status != Status::kBusy || wait > 1280) {
      return status;
    }
    Sleep(wait);
    wait *= 2;
  }
}

}  // namespace

Status OpenListing(const SearchPattern& pattern, Listing** listing) {
  const std::wstring typed = WideOf(pattern.names);
  // No name holds a separator, a drive or stream, or any of <>"|, which
  // the system's search would take for wildcards of its own or refuse.
  if (typed.find_first_of(L"\\/:<>\"|") != std::wstring::npos) {
    return FolderIsThere(pattern.folder) ? Status::kEnd : Status::kNotFound;
  }
  std::wstring names = Folded(typed);
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((SystemPath(pattern.folder) + typed).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const Status status = StatusFromLastError(error);
    // No match (ERROR_FILE_NOT_FOUND, in a folder that is there), or no
    // such folder (ERROR_PATH_NOT_FOUND, or a drive, server or share that
    // is not there): told apart, as a missing folder is a fault the run
    // reports. Anything else: a folder that cannot be read (no disk in the
    // drive, a damaged one, no right to it, a path longer than its file
    // system holds or a name it refuses), which the run reports too. A
    // listing that ends before its first entry has none either.
    if (error == ERROR_FILE_NOT_FOUND || status == Status::kEnd) {
      return FolderIsThere(pattern.folder) ? Status::kEnd : Status::kNotFound;
    }
    return status == Status::kOk ? Status::kFailed : status;
  }
  *listing = new Listing{find, std::move(names), found};
  return Status::kOk;
}

Status FirstEntry(Listing* listing, SourceEntry* entry) {
  // The system's first find, unless only its short name matched (ListNext).
  if (MatchesWildcard(listing->names, Folded(listing->first.cFileName))) {
    FillEntry(listing->first, entry);
    return Status::kOk;
  }
  return ListNext(listing, entry);
}

Status ListNext(Listing* listing, SourceEntry* entry) {
  // The system matches a pattern against short (8.3) names too, so "*.jpg"
  // also finds x.jpgx and IMG.jpg_original through theirs: only the names
  // themselves count.
  WIN32_FIND_DATAW found;
  do {
    if (FindNextFileW(listing->find, &found) == 0) {
      // Only the system's own end is the end of the listing (kEnd).
      const Status status = StatusFromLastError(GetLastError());
      return status == Status::kNotFound ? Status::kFailed : status;
    }
  } while (!MatchesWildcard(listing->names, Folded(found.cFileName)));
  FillEntry(found, entry);
  return Status::kOk;
}

void ListClose(Listing* listing) {
  FindClose(listing->find);
  delete listing;
}

std::string FolderFromArgument(const std::string& argument) {
  // No '"' is ever part of a Windows path. One at the end is what the C
  // run-time leaves of a quoted folder that ends in '\': "c:\my pictures\"
  // arrives as c:\my pictures", and stands for its separator.
  std::string folder = argument;
  if (!folder.empty() && folder.back() == '"') {
    folder.pop_back();
  }
  return EndsInBackslash(folder) ? folder : folder + kDirSeparator;
}

void BeginConsoleOutput() {
  // The program's texts are in its code page: UTF-8 where Windows takes the
  // program's manifest. A console shows them so for the run, also when
  // Ctrl+C ends it.
  const UINT page = GetConsoleOutputCP();  // 0: no console
  if (page != 0 && page != GetACP() && SetConsoleOutputCP(GetACP()) != 0) {
    gUserOutputPage.store(page);
    SetConsoleCtrlHandler(RestoreConsoleOnBreak, TRUE);
  }
}

namespace {

// The run's exit status, for a stop at the closing pause. Set by the main
// thread before the handler that reads it is set.
volatile LONG gRunStatus = 0;

// A stop once the run is over (at the closing pause) ends the program at
// once with the run's status: the system's own handler would end it with
// another (0 under Wine, as if the run had succeeded).
BOOL WINAPI EndWithRunStatus(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  EndConsoleOutput();
  // Every copy is durable and named by now. The main thread waits inside
  // the C run-time's read of standard input, and an exit from here would
  // run the process's shutdown (the run-time's own among it), which may
  // wait for a lock that read holds. TerminateProcess runs none of it and
  // ends the process with exactly this status; ending its own process, it
  // does not return.
  const auto status = static_cast<UINT>(InterlockedCompareExchange(&gRunStatus, 0, 0));
  (void)TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);  // only should the system refuse that
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  StartupInfoOfRunTime startup{0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup) < 0 || wide == nullptr) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    arguments.push_back(Utf8Of(wide[i]));
  }
  return arguments;
}

void CatchStops() {
  // Called after BeginConsoleOutput: the last handler set is asked first.
  (void)SetConsoleCtrlHandler(NoteStop, TRUE);
}

bool StopAsked() { return InterlockedCompareExchange(&gStopAsked, 0, 0) != 0; }

void ReleaseStops(int status) {
  InterlockedExchange(&gRunStatus, status);
  (void)SetConsoleCtrlHandler(EndWithRunStatus, TRUE);
  (void)SetConsoleCtrlHandler(NoteStop, FALSE);
}

void EndConsoleOutput() {
  const UINT page = gUserOutputPage.exchange(0);
  if (page != 0) {
    SetConsoleOutputCP(page);
  }
}

namespace {
HANDLE HandleOf(ConsoleStream stream) {
  return GetStdHandle(stream == ConsoleStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}
}  // namespace

bool IsTerminal(ConsoleStream stream) {
  // Only a console has a console mode: a file, a pipe or NUL has none.
  const HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

Status WriteConsoleLine(const std::string& line) {
  if (!IsTerminal(ConsoleStream::kOutput)) {
    return WriteLineToOutput(line);  // a file or a pipe gets the UTF-8 bytes
  }
  // The console shows what it is given in UTF-16 as it is, whatever its
  // code page. Whatever the C run-time holds goes first.
  (void)std::fflush(stdout);
  const std::wstring wide = WideOf(line) + L"\r\n";
  const HANDLE console = HandleOf(ConsoleStream::kOutput);
  DWORD written = 0;
  for (std::size_t done = 0; done < wide.size(); done += written) {
    if (WriteConsoleW(console, wide.c_str() + done, static_cast<DWORD>(wide.size() - done),
                      &written, nullptr) == 0 ||
        written == 0) {
      return StatusFromLastError(GetLastError());
    }
  }
  return Status::kOk;
}

int TerminalColumns(ConsoleStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (GetConsoleScreenBufferInfo(HandleOf(stream), &screen) == 0) {
    return 0;
  }
  return screen.srWindow.Right - screen.srWindow.Left + 1;
}

std::string SystemReason() {
  if (gLastError == ERROR_SUCCESS) {
    return std::string();
  }
  wchar_t* words = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, gLastError, 0, reinterpret_cast<LPWSTR>(&words), 0, nullptr);
  std::string reason = length != 0 && words != nullptr ? Utf8Of(words, length) : std::string();
  if (words != nullptr) {
    (void)LocalFree(words);
  }
  // The system ends its words with a line end, which the report gives.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
    reason.pop_back();
  }
  return reason;
}

void ForgetSystemReason() { gLastError = ERROR_SUCCESS; }

Status WriteProgressText(const std::string& text) {
  // Straight to the handle, a console or anything else alike (the text is
  // ASCII, the same in every code page): no stream of the C run-time holds
  // a part of it back, or stays failed after a refusal.
  const HANDLE errors = HandleOf(ConsoleStream::kErrors);
  for (std::size_t done = 0; done < text.size();) {
    DWORD wrote = 0;
    if (WriteFile(errors, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote,
                  nullptr) == 0) {
      return StatusFromLastError(GetLastError());
    }
    if (wrote == 0) {
      return Status::kFailed;
    }
    done += wrote;
  }
  return Status::kOk;
}

namespace {

// What a user types at the console, in UTF-16 whatever its code page, up
// to the end of a line, however long.
Status WaitForConsoleLine(HANDLE console) {
  wchar_t typed[256];
  for (;;) {
    DWORD got = 0;
    SetLastError(ERROR_SUCCESS);
    const bool read =
        ReadConsoleW(console, typed, sizeof typed / sizeof typed[0], &got, nullptr) != 0;
    const DWORD error = GetLastError();
    // A Ctrl+C ends the read with nothing and ERROR_OPERATION_ABORTED: the
    // console's handler, on its own thread, ends the program meanwhile, and
    // the wait goes on until it does.
    if (got == 0 && error == ERROR_OPERATION_ABORTED) {
      continue;
    }
    if (!read) {
      return StatusFromLastError(error);
    }
    if (got == 0) {
      return Status::kEnd;
    }
    if (std::wmemchr(typed, L'\n', got) != nullptr) {
      return Status::kOk;
    }
  }
}

}  // namespace

Status WaitForLine() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    return Status::kFailed;  // the program has no input
  }
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) != 0) {
    return WaitForConsoleLine(input);
  }
  // A byte a read: a pipe or a file holds no more than its line back from
  // those who read it next.
  for (;;) {
    char byte = 0;
    DWORD got = 0;
    if (ReadFile(input, &byte, 1, &got, nullptr) == 0) {
      return StatusFromLastError(GetLastError());  // a pipe whose writer closed: kEnd
    }
    if (got == 0) {
      return Status::kEnd;
    }
    if (byte == '\n') {
      return Status::kOk;
    }
  }
}

bool LocalFields(CalendarTime time, LocalTime* fields) {
  SYSTEMTIME local;
  if (!LocalSystemTime(time, &local)) {
    return false;
  }
  fields->year = local.wYear;
  fields->month = local.wMonth;
  fields->day = local.wDay;
  fields->hour = local.wHour;
  fields->minute = local.wMinute;
  fields->second = local.wSecond;
  return true;
}

Status OpenForReading(const std::string& path, std::FILE** file, std::uint64_t* size) {
  // A folder cannot be opened this way: CreateFileW refuses it.
  const Status status =
      OpenStream(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, _O_RDONLY, "rb", file);
  if (status != Status::kOk || size == nullptr) {
    return status;
  }
  LARGE_INTEGER bytes;
  if (GetFileSizeEx(HandleOf(*file), &bytes) == 0) {
    (void)std::fclose(*file);  // read-only: nothing to lose
    *file = nullptr;
    return StatusFromLastError(GetLastError());
  }
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return Status::kOk;
}

Status StateOfOpenFile(std::FILE* file, FileState* state) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(HandleOf(file), &info) == 0) {
    return StatusFromLastError(GetLastError());
  }
  state->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  state->modified = static_cast<std::int64_t>(TicksFromFileTime(info.ftLastWriteTime));
  return Status::kOk;
}

Status StillUnderName(std::FILE* file, const std::string& path) {
  // The file under the name opened for its attributes alone, which no
  // program's sharing refuses, and told from the file read by its volume
  // and its index there. What cannot be opened so (a folder, gone, no
  // right) is not the file read.
  BY_HANDLE_FILE_INFORMATION read;
  if (GetFileInformationByHandle(HandleOf(file), &read) == 0) {
    return StatusFromLastError(GetLastError());
  }
  const HANDLE handle = CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return StatusFromLastError(GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION named;
  const BOOL told = GetFileInformationByHandle(handle, &named);
  const DWORD error = GetLastError();
  (void)CloseHandle(handle);  // opened for its attributes alone
  if (told == 0) {
    return StatusFromLastError(error);
  }
  const bool same = read.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                    read.nFileIndexHigh == named.nFileIndexHigh &&
                    read.nFileIndexLow == named.nFileIndexLow;
  return same ? Status::kOk : Status::kExists;
}

namespace {

// The folder `wide` (whole, in the system's form) told by its volume's
// serial number and its index there, opened for its attributes alone,
// which no program's sharing refuses (a folder opens only with backup
// semantics).
Status FolderIdentity(const std::wstring& wide, BY_HANDLE_FILE_INFORMATION* info) {
  const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return StatusFromLastError(GetLastError());
  }
  const BOOL told = GetFileInformationByHandle(handle, info);
  const DWORD error = GetLastError();
  (void)CloseHandle(handle);  // opened for its attributes alone
  return told != 0 ? Status::kOk : StatusFromLastError(error);
}

}  // namespace

Status FolderHolds(const std::string& outer, const std::string& inner) {
  // From `inner`, made whole, up through each folder of its path to its
  // volume's root: a folder on the way that is `outer` holds it.
  BY_HANDLE_FILE_INFORMATION held;
  const Status outerTold = FolderIdentity(SystemPath(outer), &held);
  if (outerTold != Status::kOk) {
    return outerTold;
  }
  std::wstring path = SystemPath(inner);
  while (!path.empty() && path.back() == L'\\') {
    path.pop_back();
  }
  BY_HANDLE_FILE_INFORMATION here;
  const Status innerTold = FolderIdentity(path + L'\\', &here);
  if (innerTold != Status::kOk) {
    return innerTold;
  }
  for (;;) {
    if (here.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
        here.nFileIndexHigh == held.nFileIndexHigh && here.nFileIndexLow == held.nFileIndexLow) {
      return Status::kOk;
    }
    // The folder above, as far as the volume's root: past it (\\?\C: with
    // no name after it) there is none, and above a share's root
    // (\\?\UNC\server) none opens.
    const std::wstring::size_type split = path.find_last_of(L'\\');
    if (split == std::wstring::npos || split <= 3) {
      return Status::kNotFound;
    }
    path.resize(split);
    if (FolderIdentity(path + L'\\', &here) != Status::kOk) {
      return Status::kNotFound;
    }
  }
}

Status LookUpName(const std::string& path) {
  // A folder, or a link (a reparse point: a symbolic link, a junction), is
  // no regular file; nor is a device (a path of the \\.\ form), which has
  // no attributes of a file's.
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    const DWORD notAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                           FILE_ATTRIBUTE_DEVICE;
    return (attributes & notAFile) != 0 ? Status::kNotAFile : Status::kExists;
  }
  const Status status = StatusFromLastError(GetLastError());
  return status == Status::kNotFound ? status : Status::kFailed;
}

namespace {

// Whether `name` is that of a copy in the making, in the form
// TemporaryName gives it here: .tolvex-PROCESS-NUMBER.
bool TemporaryCopyName(const std::string& name) {
  const std::string prefix = ".tolvex-";
  if (name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const std::string rest = name.substr(prefix.size());
  const std::string::size_type dash = rest.find('-');
  return dash != std::string::npos && IsSmallNumber(rest.substr(0, dash)) &&
         IsSmallNumber(rest.substr(dash + 1));
}

}  // namespace

void RemoveLeftoverCopies(const std::string& folder) {
  // Windows deletes a copy in the making when its process dies, but a
  // crash or a power cut of the machine leaves it. A run keeps each of its
  // copies open, sharing every right, until it names or discards it: a copy
  // that can be opened for deletion sharing nothing is held by no run, so
  // it is a leftover, and goes when that handle closes. One another program
  // holds (a scanner) stays for the next run.
  std::wstring where = SystemPath(folder.empty() ? std::string(".\\") : folder);
  if (where.empty() || where.back() != L'\\') {
    where += L'\\';
  }
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((where + L".tolvex-*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    return;
  }
  std::vector<std::wstring> leftovers;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        TemporaryCopyName(Utf8Of(found.cFileName))) {
      leftovers.push_back(where + found.cFileName);
    }
  } while (FindNextFileW(find, &found) != 0);
  FindClose(find);
  for (const std::wstring& leftover : leftovers) {
    const HANDLE handle = CreateFileW(leftover.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces a file, on
// every file system Windows writes: no copy's name is ever claimed, so an
// empty file under one is no run's claim.
Claim JudgeClaim(const std::string& /*path*/) { return Claim::kNone; }

Status OpenNewCopy(const std::string& path, NewCopy* copy) {
  // Opened with the right to delete and rename it, which keeps every other
  // program from opening it without letting it be deleted and renamed: a
  // scanner or an indexer cannot hold up its naming.
  std::string temporary;
  const Status status = CreateUnderTemporaryName(
      FolderOf(path, "\\/:"), TemporaryOwner("", GetCurrentProcessId()),
      [&](const std::string& name) {
        return OpenStream(name, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW,
                          FILE_ATTRIBUTE_HIDDEN, _O_RDWR, "w+b", &copy->stream);
      },
      &temporary);
  if (status == Status::kOk) {
    copy->temporaryPath = temporary;
    copy->path = path;
    // Windows removes it itself should the process die before it is named,
    // as Linux does with a file that has no name.
    (void)DeleteOnClose(copy->stream, true);
  }
  return status;
}

std::uint64_t LargestFileIn(const std::string& folder) {
  // FAT (and FAT32) holds a file of 4 GiB less a byte; exFAT and NTFS far
  // more than any picture.
  const std::wstring path = SystemPath(folder);
  std::wstring root(path.size() + 1, L'\0');
  wchar_t system[MAX_PATH + 1] = {};
  if (GetVolumePathNameW(path.c_str(), &root[0], static_cast<DWORD>(root.size())) != 0 &&
      GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, system,
                            MAX_PATH + 1) != 0 &&
      (std::wstring(system) == L"FAT" || std::wstring(system) == L"FAT32")) {
    return kLargestFatFile;
  }
  return ~std::uint64_t{0};
}

namespace {

// Whether the volume that holds the open file has room for `bytes` more;
// true where that cannot be told.
bool RoomFor(std::FILE* file, std::size_t bytes) {
  std::wstring path(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(HandleOf(file), &path[0],
                                                 static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= path.size()) {
    return true;
  }
  path.resize(length);
  path.resize(path.find_last_of(L'\\') + 1);
  ULARGE_INTEGER room{};
  if (GetDiskFreeSpaceExW(path.c_str(), &room, nullptr, nullptr) == 0) {
    return true;
  }
  return room.QuadPart >= bytes;
}

}  // namespace

Status WriteToCopy(std::FILE* copy, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t written = 0; written < length;) {
    SetLastError(ERROR_SUCCESS);
    _doserrno = ERROR_SUCCESS;
    const std::size_t wrote = std::fwrite(bytes + written, 1, length - written, copy);
    written += wrote;
    if (wrote == 0) {
      // The C run-time keeps the system's own error beside its errno
      // (_doserrno), where the calls it makes after the failed write have
      // not left it as the last error. Where it kept none (Wine's, whose
      // write falls short on a disk that fills up), a disk with no room
      // left for the rest is full.
      DWORD error = GetLastError();
      if (error == ERROR_SUCCESS) {
        error = static_cast<DWORD>(_doserrno);
      }
      if (error == ERROR_SUCCESS && !RoomFor(copy, length - written)) {
        error = ERROR_DISK_FULL;
      }
      return StatusFromLastError(error);
    }
    // A write that fell short (Wine's on a disk that fills up) goes on with
    // the rest, whose failure tells why: the stream, marked failed by the
    // short write, would refuse it unasked.
    std::clearerr(copy);
  }
  return Status::kOk;
}

std::size_t NewCopiesOpenAtOnce() {
  // The C run-time keeps 512 streams at once; the run needs a few besides.
  return 496;
}

void StartReading(std::FILE* /*file*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {
  // Windows reads ahead of a file read in order on its own.
}

// Windows has no call that asks for a file's bytes without reading them
// into the caller's memory: the run reads each picture when it comes to it.
bool CanReadAhead() { return false; }

void ReadAhead(const std::string& /*path*/, std::uint64_t /*length*/) {}

void StartWriteBack(std::FILE* /*file*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {
  // Windows writes each copy out when its flush comes: nothing to start.
}

void FlushCopies(const std::vector<NewCopy*>& copies, std::vector<Status>* results) {
  // Windows flushes one file at a time: each copy answers for itself.
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if ((*results)[i] == Status::kOk && FlushFileBuffers(HandleOf(copies[i]->stream)) == 0) {
      (*results)[i] = Status::kFailed;
      ForgetSystemReason();
      (void)StatusFromLastError(GetLastError());
      copies[i]->flushFailure = SystemReason();
    }
  }
}

namespace {

// The unit every read of the file open as `handle` must keep when it
// bypasses the system's memory, as Windows asks of such reads (File
// Buffering): each starts at an offset that is a whole number of the
// volume's sector, is a whole number of them long, and reads into memory
// aligned to its physical sector. The larger of the volume's logical and
// physical sector and kReadBackAlignment; 0 where the volume does not tell.
// Windows 8 and later tell it of the file (FileStorageInfo); before them
// (and under Wine) the volume holding `path` tells its sector itself.
std::size_t UnbufferedUnit(HANDLE handle, const std::wstring& path) {
  DWORD sector = 0;
  FILE_STORAGE_INFO storage{};
  if (GetFileInformationByHandleEx(handle, FileStorageInfo, &storage, sizeof storage) != 0) {
    sector = storage.LogicalBytesPerSector > storage.PhysicalBytesPerSectorForAtomicity
                 ? storage.LogicalBytesPerSector
                 : storage.PhysicalBytesPerSectorForAtomicity;
  } else {
    std::wstring root(path.size() + 1, L'\0');
    DWORD sectorsPerCluster = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    if (GetVolumePathNameW(path.c_str(), &root[0], static_cast<DWORD>(root.size())) == 0 ||
        GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &sector, &freeClusters, &clusters) ==
            0) {
      sector = 0;
    }
  }
  if (sector == 0 || (sector & (sector - 1)) != 0) {
    return 0;  // no sector, or none a read could be aligned to
  }
  return sector > kReadBackAlignment ? sector : kReadBackAlignment;
}

// Reads `wanted` bytes of the file open as `read`, unbuffered, from its
// start into `room` (`roomBytes`, both of `unit`), handing each piece to
// `take`. Every read starts at a whole number of `unit` and is one long,
// the last rounded up past the bytes wanted (which are not handed); none
// starts at or past the end, as `wanted` is no more than the file's size.
// A read that gives less than it asked, and not a whole number of `unit`,
// met the file's end: the disk holds less than the system said, and the
// run sees a copy of another length.
Status ReadUnbuffered(HANDLE read, std::uint64_t wanted, std::size_t unit, unsigned char* room,
                      std::size_t roomBytes, TakePiece take, void* context, std::size_t index) {
  for (std::uint64_t at = 0; at < wanted;) {
    const std::uint64_t left = wanted - at;
    const std::size_t asked = left >= roomBytes
                                  ? roomBytes
                                  : static_cast<std::size_t>((left + unit - 1) / unit * unit);
    // The offset goes with the read (a handle opened without
    // FILE_FLAG_OVERLAPPED still takes it, and reads there).
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xffffffffULL);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (ReadFile(read, room, static_cast<DWORD>(asked), &got, &where) == 0) {
      const DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? Status::kOk : StatusFromLastError(error);
    }
    if (got == 0) {
      return Status::kOk;  // shorter on the disk than the system said
    }
    const std::size_t handed =
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(got), left));
    if (!take(context, index, room, handed)) {
      return Status::kFailed;
    }
    at += handed;
    if (got < asked && got % unit != 0) {
      return Status::kOk;  // its end came early; a read from here would start unaligned
    }
  }
  return Status::kOk;
}

// Reads one copy back, as the copy `index` of the read-back's list
// (ReadBackCopies).
Status ReadBackOneCopy(NewCopy* copy, std::uint64_t length, unsigned char* room,
                       std::size_t roomBytes, TakePiece take, void* context, std::size_t index) {
  // A handle of its own that reads past the system's memory of the file,
  // by the rules such reads keep (UnbufferedUnit).
  const HANDLE copyHandle = HandleOf(copy->stream);
  FILETIME accessed{};
  FILETIME modified{};
  LARGE_INTEGER size{};
  if (GetFileTime(copyHandle, nullptr, &accessed, &modified) == 0 ||
      GetFileSizeEx(copyHandle, &size) == 0) {
    return StatusFromLastError(GetLastError());
  }
  const std::size_t unit = UnbufferedUnit(copyHandle, SystemPath(copy->temporaryPath));
  if (unit == 0) {
    return Status::kUnverifiable;  // no read past the system's memory can be aligned
  }
  // The room, or where it does not keep the volume's unit (a sector larger
  // than kReadBackAlignment), one of the layer's own that does.
  std::unique_ptr<unsigned char[]> ownRoom;
  unsigned char* piece = room;
  std::size_t pieceBytes = roomBytes / unit * unit;
  if (reinterpret_cast<std::uintptr_t>(room) % unit != 0 || pieceBytes == 0) {
    pieceBytes = roomBytes > unit ? roomBytes / unit * unit : unit;
    ownRoom.reset(new (std::nothrow) unsigned char[pieceBytes + unit]);
    if (!ownRoom) {
      return Status::kUnverifiable;
    }
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(ownRoom.get());
    piece = ownRoom.get() + (unit - start % unit) % unit;
  }
  // A file marked for deletion takes no new open (Windows refuses it as
  // delete pending): the mark is taken back for the reopening alone, and
  // set again at once, so that only a death between the two leaves the
  // hidden copy behind. A mark that cannot be taken back leaves the copy
  // unread: it could not be verified.
  if (DeleteOnClose(copy->stream, false) != Status::kOk) {
    return Status::kUnverifiable;
  }
  const HANDLE handle =
      ReOpenFile(copyHandle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN);
  (void)DeleteOnClose(copy->stream, true);  // should it fail, only a death leaves the copy behind
  if (handle == INVALID_HANDLE_VALUE) {
    // Nothing was read, so nothing is known of the disk: a volume that
    // takes no unbuffered open (a file system that cannot bypass its
    // memory, ERROR_INVALID_PARAMETER) among the reasons.
    return Status::kUnverifiable;
  }
  const std::uint64_t held = static_cast<std::uint64_t>(size.QuadPart);
  const Status status = ReadUnbuffered(handle, std::min<std::uint64_t>(held, length + 1), unit,
                                       piece, pieceBytes, take, context, index);
  (void)CloseHandle(handle);  // only read
  if (status != Status::kOk) {
    return status;
  }
  // A file system that stamps a file with the time it was read gave the
  // copy the time of its read-back: it gets its source's times again,
  // durable before it counts.
  FILETIME accessedNow{};
  FILETIME modifiedNow{};
  if (GetFileTime(copyHandle, nullptr, &accessedNow, &modifiedNow) == 0) {
    return StatusFromLastError(GetLastError());
  }
  if (CompareFileTime(&accessed, &accessedNow) == 0 &&
      CompareFileTime(&modified, &modifiedNow) == 0) {
    return Status::kOk;
  }
  if (SetFileTime(copyHandle, nullptr, &accessed, &modified) == 0) {
    return Status::kOk;  // a copy whose times cannot be set is still whole
  }
  return FlushFileBuffers(copyHandle) != 0 ? Status::kOk : StatusFromLastError(GetLastError());
}

}  // namespace

// Windows reads the copies one after the other: a handle opened for
// unbuffered reads reads what it is asked, each read waiting for its disk.
void ReadBackCopies(std::vector<CopyToReadBack>* copies, unsigned char* room,
                    std::size_t roomBytes, TakePiece take, void* context) {
  // What the copies' reads hand on: the caller's `take`, told whether it
  // stopped the read-back, after which no copy is read.
  struct Taker {
    TakePiece take;
    void* context;
    bool stopped;
  } taker{take, context, false};
  const TakePiece tell = [](void* told, std::size_t index, const unsigned char* bytes,
                            std::size_t length) {
    auto* held = static_cast<Taker*>(told);
    held->stopped = !held->take(held->context, index, bytes, length);
    return !held->stopped;
  };
  for (std::size_t i = 0; i < copies->size(); ++i) {
    CopyToReadBack& copy = (*copies)[i];
    if (taker.stopped) {
      copy.status = Status::kFailed;
      continue;
    }
    ForgetSystemReason();
    copy.status = ReadBackOneCopy(copy.copy, copy.length, room, roomBytes, tell, &taker, i);
    copy.failure = copy.status == Status::kOk ? "" : SystemReason();
  }
}

Status GiveCopyItsName(NewCopy* copy) {
  // Kept, no longer hidden, then moved while still open; without
  // MOVEFILE_REPLACE_EXISTING the move never replaces a file that took the
  // name meanwhile, and MOVEFILE_WRITE_THROUGH returns once the new name is
  // on the disk.
  const std::wstring temporary = SystemPath(copy->temporaryPath);
  // Where its mark cannot be taken back the copy gets no name: Windows
  // refuses to move a file whose deletion is pending, and a system that
  // moved it would delete the named copy when it closes.
  Status status = DeleteOnClose(copy->stream, false);
  if (status == Status::kOk &&
      SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_ARCHIVE) == 0) {
    status = StatusFromLastError(GetLastError());
  }
  if (status == Status::kOk) {
    status = WhileBusy([&] {
      return MoveFileExW(temporary.c_str(), SystemPath(copy->path).c_str(),
                         MOVEFILE_WRITE_THROUGH) != 0;
    });
  }
  if (status == Status::kExists) {
    // Hidden and bound for removal again, for another name.
    (void)SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_HIDDEN);
    (void)DeleteOnClose(copy->stream, true);
  }
  return status;
}

void TakeBackName(const std::string& path) {
  const std::wstring named = SystemPath(path);
  (void)WhileBusy([&] { return DeleteFileW(named.c_str()) != 0; });
}

// The thread, and the work it was started for, which it reads once it
// runs; set before it starts.
struct HelperThread {
  void (*work)(void*) = nullptr;
  void* context = nullptr;
  HANDLE thread = nullptr;
};

bool StartHelperThread(void (*work)(void*), void* context, HelperThread** thread) {
  std::unique_ptr<HelperThread> helper(new (std::nothrow) HelperThread);
  if (!helper) {
    return false;
  }
  helper->work = work;
  helper->context = context;
  helper->thread = CreateThread(
      nullptr, kHelperStackBytes,
      [](LPVOID self) -> DWORD {
        const auto* started = static_cast<HelperThread*>(self);
        started->work(started->context);
        return 0;
      },
      helper.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (helper->thread == nullptr) {
    return false;
  }
  *thread = helper.release();
  return true;
}

void JoinHelperThread(HelperThread* thread) {
  (void)WaitForSingleObject(thread->thread, INFINITE);
  CloseHandle(thread->thread);
  delete thread;
}

Status SyncFolder(const std::string& folder) {
  // Each name went to the disk with its move. Some systems (Wine among
  // them) also write a folder's names when its handle is flushed; where a
  // folder's handle cannot be opened or flushed so, there is nothing more
  // to ask.
  const HANDLE handle = CreateFileW(SystemPath(FolderPathOf(folder)).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Status::kOk;
  }
  const Status status =
      FlushFileBuffers(handle) != 0 ? Status::kOk : StatusFromLastError(GetLastError());
  CloseHandle(handle);
  return status == Status::kUnsupported || status == Status::kBusy || status == Status::kDenied
             ? Status::kOk
             : status;
}

bool SyncFileSystemHolding(const std::string& /*path*/) {
  return false;  // Windows flushes one file at a time
}

bool SyncFoundFile(const std::string& path) {
  // Through a handle that may write it. A file that cannot be opened so
  // (read-only, or held by a program that shares no writing) cannot be
  // asked for more.
  const HANDLE handle = CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const Status status = StatusFromLastError(GetLastError());
    return status == Status::kBusy || status == Status::kDenied;
  }
  const bool flushed = FlushFileBuffers(handle) != 0;
  if (!flushed) {
    (void)StatusFromLastError(GetLastError());  // its words, for the report
  }
  CloseHandle(handle);
  return flushed;
}

void DiscardNewCopy(NewCopy* copy) {
  // Bound for removal, it goes when closed: at once, or when the last other
  // program lets go of it. Where that cannot be asked, it is deleted by name.
  const bool bound = DeleteOnClose(copy->stream, true) == Status::kOk;
  (void)std::fclose(copy->stream);  // the copy goes either way
  copy->stream = nullptr;
  if (!bound) {
    const std::wstring temporary = SystemPath(copy->temporaryPath);
    (void)WhileBusy([&] { return DeleteFileW(temporary.c_str()) != 0; });
  }
}

Status MendFileTimes(std::FILE* file, const std::string& path, CalendarTime modification) {
  FILETIME written;
  if (GetFileTime(HandleOf(file), nullptr, nullptr, &written) == 0) {
    return StatusFromLastError(GetLastError());
  }
  if (KeptAsGiven(CalendarTimeFromFileTime(written), modification)) {
    return Status::kOk;
  }
  FILETIME wanted;
  if (!FileTimeFromLocalFields(modification, &wanted)) {
    return Status::kFailed;
  }
  // The file is open for reading alone: its times are set through a handle
  // that may write its attributes, and nothing more, so that no scanner
  // holding the file shares less than that.
  const HANDLE handle =
      CreateFileW(SystemPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return StatusFromLastError(GetLastError());
  }
  const Status status = SetFileTime(handle, nullptr, &wanted, &wanted) != 0
                            ? Status::kOk
                            : StatusFromLastError(GetLastError());
  CloseHandle(handle);
  return status;
}

bool SettableTime(CalendarTime time) {
  FILETIME settable;
  return FileTimeFromLocalFields(time, &settable);
}

Status SetTimesOfFile(std::FILE* file, CalendarTime access, CalendarTime modification) {
  FILETIME modificationTime;
  FILETIME accessTime;
  if (!FileTimeFromLocalFields(modification, &modificationTime) ||
      !FileTimeFromLocalFields(access, &accessTime)) {
    return Status::kFailed;
  }
  if (SetFileTime(HandleOf(file), nullptr, &accessTime, &modificationTime) == 0) {
    return StatusFromLastError(GetLastError());
  }
  return Status::kOk;
}

}  // namespace tolvex
