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
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/platform.h"
#include "platform/system.h"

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

// The one place where GetLastError becomes a Status.
Status StatusFromLastError(DWORD error) {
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
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80                   ? 1
                         : byte >= 0xC2 && byte < 0xE0 ? 2
                         : byte >= 0xE0 && byte < 0xF0 ? 3
                         : byte >= 0xF0 && byte < 0xF5 ? 4
                                                       : 0;
    std::uint32_t code = length == 1   ? byte
                         : length == 2 ? byte & 0x1Fu
                         : length == 3 ? byte & 0x0Fu
                                       : byte & 0x07u;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      if ((next & 0xC0u) != 0x80u) {
        length = 0;
        break;
      }
      code = (code << 6) | (next & 0x3Fu);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length == 0 || code < least[length] || code > 0x10FFFF) {
      wide += static_cast<wchar_t>(0xFFFD);
      ++i;
      continue;
    }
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

// A path of the run as the wide functions are given it: made whole, as the
// system would (a relative path from the current folder, a drive-relative
// one from that drive's, . and .. taken out), and given the \\?\ prefix,
// which lifts the limit of 260 characters: a folder and every name in it
// can then be as long as the file system allows. A path already in that
// form is the user's own, as typed. One the system cannot make whole is
// given as it is, for the call to refuse.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = WideOf(path.empty() ? std::string(".") : path);
  if (InSystemForm(wide)) {
    return wide;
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
  entry->lastWriteTime = CalendarTimeFromFileTime(found.ftLastWriteTime);
  entry->name = Utf8Of(found.cFileName);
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
    return Status::kNotFound;
  }
  std::wstring names = Folded(typed);
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((SystemPath(pattern.folder) + typed).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    const Status status = StatusFromLastError(GetLastError());
    // No match, or no such folder: nothing to list. Anything else: a folder
    // that cannot be read (no disk in the drive, a damaged one, no right to
    // it, a path longer than its file system holds or a name it refuses),
    // which the run reports. A listing that ends before its first entry
    // has none either.
    if (status == Status::kNotFound || status == Status::kEnd) {
      return Status::kNotFound;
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
  ExitProcess(static_cast<UINT>(InterlockedCompareExchange(&gRunStatus, 0, 0)));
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

Status LookUpName(const std::string& path) {
  // A folder, or a link (a reparse point: a symbolic link, a junction), is
  // no regular file; nor is a device name (NUL, COM1), which has no
  // attributes of a file's.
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

Status WriteToCopy(std::FILE* copy, const void* data, std::size_t length) {
  SetLastError(ERROR_SUCCESS);
  if (std::fwrite(data, 1, length, copy) == length) {
    return Status::kOk;
  }
  // The C run-time keeps the system's own error beside its errno.
  return StatusFromLastError(GetLastError());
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
    }
  }
}

Status ReadBackCopy(NewCopy* copy, std::uint64_t /*length*/, unsigned char* room,
                    std::size_t roomBytes, TakePiece take, void* context) {
  // A handle of its own, from the copy's start, that reads past the
  // system's memory of the file: the sector-aligned room and lengths are
  // what such reads ask for, and the last one ends at the file's end.
  const HANDLE copyHandle = HandleOf(copy->stream);
  FILETIME accessed{};
  FILETIME modified{};
  if (GetFileTime(copyHandle, nullptr, &accessed, &modified) == 0) {
    return StatusFromLastError(GetLastError());
  }
  // A file marked for deletion takes no new open (Windows refuses it as
  // delete pending): the mark is taken back for the reopening alone, and
  // set again at once, so that only a death between the two leaves the
  // hidden copy behind.
  (void)DeleteOnClose(copy->stream, false);
  const HANDLE handle =
      ReOpenFile(copyHandle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN);
  const DWORD reopenError = GetLastError();
  (void)DeleteOnClose(copy->stream, true);
  if (handle == INVALID_HANDLE_VALUE) {
    return StatusFromLastError(reopenError);
  }
  Status status = Status::kOk;
  for (;;) {
    DWORD got = 0;
    if (ReadFile(handle, room, static_cast<DWORD>(roomBytes), &got, nullptr) == 0) {
      status = StatusFromLastError(GetLastError());
      break;
    }
    if (got == 0) {
      break;
    }
    if (!take(context, room, got)) {
      status = Status::kFailed;
      break;
    }
  }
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

Status GiveCopyItsName(NewCopy* copy) {
  // Kept, no longer hidden, then moved while still open; without
  // MOVEFILE_REPLACE_EXISTING the move never replaces a file that took the
  // name meanwhile, and MOVEFILE_WRITE_THROUGH returns once the new name is
  // on the disk.
  const std::wstring temporary = SystemPath(copy->temporaryPath);
  (void)DeleteOnClose(copy->stream, false);  // where it was marked; a mark kept fails the move
  Status status = Status::kOk;
  if (SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_ARCHIVE) == 0) {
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
