// The Windows test build's checking layer (windows_rules.h): what it
// checks of each call, as Microsoft's documentation has Windows do it, and
// what Wine does not.
//
// - A file whose deletion is pending (its mark set through
//   SetFileInformationByHandle's FileDispositionInfo) takes no new open:
//   "Subsequent calls to CreateFile to open the file fail with
//   ERROR_ACCESS_DENIED" (DeleteFile); ReOpenFile and MoveFileExW open it
//   too. The layer knows the marks this process set (another process's
//   file is also held open by it, whose sharing Wine enforces).
// - An unbuffered read (a handle opened with FILE_FLAG_NO_BUFFERING):
//   "File access sizes, including the optional file offset in the
//   OVERLAPPED structure, if specified, must be for a number of bytes that
//   is an integer multiple of the volume sector size", and its buffer
//   "should be physical sector-aligned" (File Buffering); the layer holds
//   the buffer to the same sector. A read that starts at or past the
//   file's end is refused too: what NTFS, exFAT and SMB do with it is not
//   published, and the platform layer promises never to ask one.
// - A move needs the right to delete the file, which no open is given
//   while a handle of the file was opened without FILE_SHARE_DELETE
//   ("Delete access allows both delete and rename operations", CreateFile).
//
// The environment of a test may set:
// - TOLVEX_VOLUME: the volume every file is on, as the layer shows it:
//   "sector=N" (its sector is N bytes; FileStorageInfo and
//   GetDiskFreeSpaceW say so, and reads are checked against it), with
//   ",old" after it a Windows before 8, whose GetFileInformationByHandleEx
//   knows no FileStorageInfo; or "buffered", a volume that opens no file
//   unbuffered (ERROR_INVALID_PARAMETER). Unset: the volume as Wine has
//   it (512-byte sectors).
// - TOLVEX_RULES_LOG: a file that gets a line for each unbuffered read
//   ("read OFFSET LENGTH SIZE SECTOR") and each refusal ("refused ..."), so
//   that a test sees the layer was in the way.
// - TOLVEX_MARK_STAYS: N, so that the Nth taking back of a deletion mark
//   fails (ERROR_ACCESS_DENIED), as on a file system that cannot take one
//   back.
// - TOLVEX_SHUTDOWN_NOTE: a file that gets a line only if the process's
//   shutdown runs (the C run-time flushes the stream that holds it when
//   the process exits, and nothing does when it is terminated).
#define TOLVEX_WINDOWS_RULES_ITSELF
#include "windows_rules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

namespace {

// Which file a handle is of: its volume and its index there.
struct Identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
};

bool operator==(const Identity& a, const Identity& b) {
  return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

bool IdentityOf(HANDLE handle, Identity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) == 0) {
    return false;
  }
  *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// A path as the layer compares it: in upper case.
std::wstring Folded(const wchar_t* path) {
  std::wstring folded = path != nullptr ? path : L"";
  for (wchar_t& c : folded) {
    c = static_cast<wchar_t>(std::towupper(c));
  }
  return folded;
}

// What the layer keeps of a handle the platform layer opened.
struct Opened {
  Identity file;
  DWORD share = 0;
  bool unbuffered = false;
  std::wstring path;  // folded; its file's name when it was opened or moved
};

// A file whose deletion this process made pending, and its name then: a
// file of the same index under another name is another file (an index is
// given again once its file is gone).
struct Mark {
  Identity file;
  std::wstring path;
};

struct Volume {
  DWORD sector = 0;    // 0: as Wine has it
  bool old = false;    // no FileStorageInfo
  bool buffered = false;  // no unbuffered open
};

Volume ReadVolume() {
  Volume volume;
  const char* text = std::getenv("TOLVEX_VOLUME");
  if (text == nullptr) {
    return volume;
  }
  unsigned long sector = 0;
  if (std::sscanf(text, "sector=%lu", &sector) == 1) {
    volume.sector = static_cast<DWORD>(sector);
  }
  volume.old = std::strstr(text, ",old") != nullptr;
  volume.buffered = std::strcmp(text, "buffered") == 0;
  return volume;
}

// The layer's state, shared by the run's thread and its helper's (which
// reads the copies back), under one lock.
struct Layer {
  SRWLOCK lock = SRWLOCK_INIT;
  std::map<HANDLE, Opened> handles;
  std::vector<Mark> marks;
  Volume volume = ReadVolume();
  const char* log = std::getenv("TOLVEX_RULES_LOG");
  long markStays = std::getenv("TOLVEX_MARK_STAYS") != nullptr
                       ? std::strtol(std::getenv("TOLVEX_MARK_STAYS"), nullptr, 10)
                       : 0;
  long marksTakenBack = 0;
};

Layer& TheLayer() {
  static Layer layer;
  return layer;
}

class Locked {
 public:
  Locked() { AcquireSRWLockExclusive(&TheLayer().lock); }
  ~Locked() { ReleaseSRWLockExclusive(&TheLayer().lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

void Log(const std::string& line) {
  const char* log = TheLayer().log;
  if (log == nullptr) {
    return;
  }
  if (std::FILE* file = std::fopen(log, "ab")) {
    std::fprintf(file, "%s\n", line.c_str());
    (void)std::fclose(file);
  }
}

std::string Narrow(const std::wstring& wide) {
  std::string narrow;
  for (const wchar_t c : wide) {
    narrow += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return narrow;
}

// Fails the call as Windows would, with `error`, and says so: on standard
// error, where a test sees it, and in the log. Called with the lock held.
void Refuse(const std::string& what, const std::wstring& path, DWORD error) {
  const std::string line = "refused " + what + ": " + Narrow(path);
  std::fprintf(stderr, "tolvex's Windows rules: Windows %s\n", line.c_str());
  (void)std::fflush(stderr);
  Log(line);
  SetLastError(error);
}

bool Marked(const Identity& file, const std::wstring* path) {
  for (const Mark& mark : TheLayer().marks) {
    if (mark.file == file && (path == nullptr || mark.path == *path)) {
      return true;
    }
  }
  return false;
}

void Unmark(const Identity& file) {
  std::vector<Mark>& marks = TheLayer().marks;
  for (auto mark = marks.begin(); mark != marks.end();) {
    mark = mark->file == file ? marks.erase(mark) : mark + 1;
  }
}

// The sector the volume holding `path` has, as the layer shows it.
DWORD SectorOf(const std::wstring& path) {
  if (TheLayer().volume.sector != 0) {
    return TheLayer().volume.sector;
  }
  std::wstring root(path.size() + 1, L'\0');
  DWORD sectorsPerCluster = 0;
  DWORD sector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  if (GetVolumePathNameW(path.c_str(), &root[0], static_cast<DWORD>(root.size())) == 0 ||
      GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &sector, &freeClusters, &clusters) == 0 ||
      sector == 0) {
    return 512;
  }
  return sector;
}

// The note that only the process's shutdown writes: a fully buffered
// stream, never flushed here.
struct ShutdownNote {
  ShutdownNote() {
    const char* path = std::getenv("TOLVEX_SHUTDOWN_NOTE");
    if (path == nullptr) {
      return;
    }
    std::FILE* note = std::fopen(path, "w");
    if (note == nullptr) {
      return;
    }
    static char buffer[512];
    (void)std::setvbuf(note, buffer, _IOFBF, sizeof buffer);
    (void)std::fputs("the process's shutdown ran\n", note);
  }
};

const ShutdownNote kShutdownNote;

}  // namespace

HANDLE WINAPI CheckedCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE model) {
  const HANDLE handle = CreateFileW(name, access, share, security, disposition, flags, model);
  if (handle == INVALID_HANDLE_VALUE) {
    return handle;
  }
  const DWORD said = GetLastError();  // ERROR_ALREADY_EXISTS where an open-or-create found it
  Identity file;
  if (!IdentityOf(handle, &file)) {
    SetLastError(said);
    return handle;
  }
  const std::wstring path = Folded(name);
  {
    const Locked locked;
    const bool made = disposition == CREATE_NEW ||
                      ((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) &&
                       said != ERROR_ALREADY_EXISTS);
    if (made) {
      Unmark(file);  // a new file has no mark, whatever index it was given
    } else if (Marked(file, &path)) {
      (void)CloseHandle(handle);
      Refuse("an open of a file whose deletion is pending (CreateFileW)", path,
             ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    TheLayer().handles[handle] = {file, share, (flags & FILE_FLAG_NO_BUFFERING) != 0, path};
  }
  SetLastError(said);
  return handle;
}

HANDLE WINAPI CheckedReOpenFile(HANDLE original, DWORD access, DWORD share, DWORD flags) {
  Opened opened;
  {
    const Locked locked;
    const auto known = TheLayer().handles.find(original);
    if (known != TheLayer().handles.end()) {
      opened = known->second;
    } else if (!IdentityOf(original, &opened.file)) {
      return ReOpenFile(original, access, share, flags);
    }
    if (Marked(opened.file, nullptr)) {
      Refuse("an open of a file whose deletion is pending (ReOpenFile)", opened.path,
             ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (TheLayer().volume.buffered && (flags & FILE_FLAG_NO_BUFFERING) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);  // a volume that cannot bypass its memory
      return INVALID_HANDLE_VALUE;
    }
  }
  const HANDLE handle = ReOpenFile(original, access, share, flags);
  if (handle == INVALID_HANDLE_VALUE) {
    return handle;
  }
  const DWORD said = GetLastError();
  {
    const Locked locked;
    TheLayer().handles[handle] = {opened.file, share, (flags & FILE_FLAG_NO_BUFFERING) != 0,
                                  opened.path};
  }
  SetLastError(said);
  return handle;
}

BOOL WINAPI CheckedReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD got,
                            LPOVERLAPPED where) {
  {
    const Locked locked;
    const auto known = TheLayer().handles.find(file);
    if (known != TheLayer().handles.end() && known->second.unbuffered) {
      LARGE_INTEGER at{};
      if (where != nullptr) {
        at.QuadPart = static_cast<LONGLONG>((static_cast<std::uint64_t>(where->OffsetHigh) << 32) |
                                            where->Offset);
      } else {
        const LARGE_INTEGER none{};
        (void)SetFilePointerEx(file, none, &at, FILE_CURRENT);
      }
      LARGE_INTEGER size{};
      (void)GetFileSizeEx(file, &size);
      const DWORD sector = SectorOf(known->second.path);
      Log("read " + std::to_string(at.QuadPart) + " " + std::to_string(length) + " " +
          std::to_string(size.QuadPart) + " " + std::to_string(sector));
      const auto address = reinterpret_cast<std::uintptr_t>(buffer);
      if (static_cast<std::uint64_t>(at.QuadPart) % sector != 0 || length % sector != 0 ||
          address % sector != 0) {
        Refuse("an unbuffered read at " + std::to_string(at.QuadPart) + " of " +
                   std::to_string(length) + " bytes into memory " +
                   std::to_string(address % sector) +
                   " bytes past a sector's start, not all on the volume's sector of " +
                   std::to_string(sector),
               known->second.path, ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (at.QuadPart >= size.QuadPart) {
        Refuse("an unbuffered read at " + std::to_string(at.QuadPart) +
                   ", at or past the end of a file of " + std::to_string(size.QuadPart) +
                   " bytes",
               known->second.path, ERROR_INVALID_PARAMETER);
        return FALSE;
      }
    }
  }
  return ReadFile(file, buffer, length, got, where);
}

BOOL WINAPI CheckedMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  // The file the move would take: looked at through a handle that asks no
  // access, which no sharing and no pending deletion refuses.
  const HANDLE look = CreateFileW(from, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr);
  Identity file;
  const bool known = look != INVALID_HANDLE_VALUE && IdentityOf(look, &file);
  if (look != INVALID_HANDLE_VALUE) {
    (void)CloseHandle(look);
  }
  if (known) {
    const Locked locked;
    const std::wstring path = Folded(from);
    if (Marked(file, &path)) {
      Refuse("a move of a file whose deletion is pending (MoveFileExW)", path,
             ERROR_ACCESS_DENIED);
      return FALSE;
    }
    std::map<HANDLE, Opened>& handles = TheLayer().handles;
    for (auto opened = handles.begin(); opened != handles.end();) {
      Identity still;
      if (!(opened->second.file == file)) {
        ++opened;
      } else if (!IdentityOf(opened->first, &still) || !(still == file)) {
        opened = handles.erase(opened);  // closed by the C run-time, its value given again
      } else if ((opened->second.share & FILE_SHARE_DELETE) == 0) {
        Refuse("a move of a file open without FILE_SHARE_DELETE (MoveFileExW)", path,
               ERROR_SHARING_VIOLATION);
        return FALSE;
      } else {
        ++opened;
      }
    }
  }
  if (MoveFileExW(from, to, flags) == 0) {
    return FALSE;
  }
  if (known) {
    const Locked locked;
    for (auto& opened : TheLayer().handles) {
      if (opened.second.file == file) {
        opened.second.path = Folded(to);
      }
    }
  }
  return TRUE;
}

BOOL WINAPI CheckedSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                              LPVOID information, DWORD size) {
  if (kind == FileDispositionInfo &&
      static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile == FALSE) {
    const Locked locked;
    if (++TheLayer().marksTakenBack == TheLayer().markStays) {
      Log("a deletion mark stays");
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  if (SetFileInformationByHandle(file, kind, information, size) == 0) {
    return FALSE;
  }
  if (kind == FileDispositionInfo) {
    const Locked locked;
    Opened opened;
    const auto known = TheLayer().handles.find(file);
    if (known != TheLayer().handles.end()) {
      opened = known->second;
    } else if (!IdentityOf(file, &opened.file)) {
      return TRUE;
    }
    Unmark(opened.file);
    if (static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile != FALSE) {
      TheLayer().marks.push_back({opened.file, opened.path});
    }
  }
  return TRUE;
}

BOOL WINAPI CheckedGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                LPVOID information, DWORD size) {
  const Volume& volume = TheLayer().volume;
  if (kind != FileStorageInfo || volume.sector == 0) {
    return GetFileInformationByHandleEx(file, kind, information, size);
  }
  if (volume.old || size < sizeof(FILE_STORAGE_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // as Windows 7 answers a class it does not know
    return FALSE;
  }
  FILE_STORAGE_INFO storage{};
  storage.LogicalBytesPerSector = volume.sector;
  storage.PhysicalBytesPerSectorForAtomicity = volume.sector;
  storage.PhysicalBytesPerSectorForPerformance = volume.sector;
  storage.FileSystemEffectivePhysicalBytesPerSectorForAtomicity = volume.sector;
  std::memcpy(information, &storage, sizeof storage);
  return TRUE;
}

BOOL WINAPI CheckedGetDiskFreeSpaceW(LPCWSTR root, LPDWORD sectorsPerCluster,
                                     LPDWORD bytesPerSector, LPDWORD freeClusters,
                                     LPDWORD clusters) {
  if (GetDiskFreeSpaceW(root, sectorsPerCluster, bytesPerSector, freeClusters, clusters) == 0) {
    return FALSE;
  }
  if (TheLayer().volume.sector != 0 && bytesPerSector != nullptr) {
    *bytesPerSector = TheLayer().volume.sector;
  }
  return TRUE;
}

BOOL WINAPI CheckedCloseHandle(HANDLE handle) {
  {
    const Locked locked;
    TheLayer().handles.erase(handle);
  }
  return CloseHandle(handle);
}
