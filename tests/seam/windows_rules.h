// The Windows test build's checking layer: the few Win32 calls of the
// platform layer (platform_win32.cpp) pass through it, and it fails, as
// Windows does, what Wine lets through: an open of a file whose deletion
// is pending (CreateFileW, ReOpenFile, MoveFileExW), an unbuffered read
// whose offset, length or buffer is not a whole number of the volume's
// sector, or that starts at or past the file's end, and the move of a file
// that a handle holds open without FILE_SHARE_DELETE. Every refusal is
// written to standard error, so that the suite under Wine fails where the
// layer breaks one of those rules on Windows. For the test build alone:
// real_platform_win32.cpp includes this before the layer, whose calls of
// these names then come here (windows_rules.cpp says what each checks, and
// which environment of a test it takes).
#ifndef TOLVEX_TESTS_SEAM_WINDOWS_RULES_H
#define TOLVEX_TESTS_SEAM_WINDOWS_RULES_H

#include <windows.h>

HANDLE WINAPI CheckedCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE model);
HANDLE WINAPI CheckedReOpenFile(HANDLE original, DWORD access, DWORD share, DWORD flags);
BOOL WINAPI CheckedReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD got,
                            LPOVERLAPPED where);
BOOL WINAPI CheckedMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL WINAPI CheckedSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                              LPVOID information, DWORD size);
BOOL WINAPI CheckedGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                LPVOID information, DWORD size);
BOOL WINAPI CheckedGetDiskFreeSpaceW(LPCWSTR root, LPDWORD sectorsPerCluster,
                                     LPDWORD bytesPerSector, LPDWORD freeClusters,
                                     LPDWORD clusters);
BOOL WINAPI CheckedCloseHandle(HANDLE handle);

#if !defined(TOLVEX_WINDOWS_RULES_ITSELF)
#define CreateFileW CheckedCreateFileW
#define ReOpenFile CheckedReOpenFile
#define ReadFile CheckedReadFile
#define MoveFileExW CheckedMoveFileExW
#define SetFileInformationByHandle CheckedSetFileInformationByHandle
#define GetFileInformationByHandleEx CheckedGetFileInformationByHandleEx
#define GetDiskFreeSpaceW CheckedGetDiskFreeSpaceW
#define CloseHandle CheckedCloseHandle
#endif

#endif  // TOLVEX_TESTS_SEAM_WINDOWS_RULES_H
