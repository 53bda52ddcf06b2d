// What the two platform layers do alike: the folder of a path, the
// unbuffered streams, the console's lines as bytes, the check that a
// copy's stream holds nothing back, a time as FAT keeps it, the helper's
// stack. The listing's
// wildcard matching is in wildcard.h, the names of copies in the making in
// temporary_names.h.
#ifndef TOLVEX_PLATFORM_COMMON_H
#define TOLVEX_PLATFORM_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/platform.h"
#include "platform/temporary_names.h"
#include "platform/wildcard.h"

namespace tolvex {

// The path that names `folder` (which ends in its separator) to the
// system: the current folder where it is empty.
inline const char* FolderPathOf(const std::string& folder) {
  return folder.empty() ? "." : folder.c_str();
}

// The helper thread's stack: its work is a flush, which a small stack
// serves, and a small board has little memory to spare.
constexpr std::size_t kHelperStackBytes = std::size_t{256} << 10;

// The folder part of `path`, up to and with its last character of
// `separators`; empty for none.
inline std::string FolderOf(const std::string& path, const char* separators) {
  const std::string::size_type separator = path.find_last_of(separators);
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// Makes `opened`, the C run-time's stream over an open descriptor, into
// the unbuffered stream `*file`: the copy run reads and writes a piece of
// its own buffer in one call each, so a stream buffer would only copy each
// piece once more. `refused` where the run-time gave no stream (null; the
// caller has closed the descriptor).
inline Status Unbuffered(std::FILE* opened, Status refused, std::FILE** file) {
  if (opened == nullptr) {
    return refused;
  }
  (void)std::setvbuf(opened, nullptr, _IONBF, 0);  // should it fail, the copy is only slower
  *file = opened;
  return Status::kOk;
}

// Writes `line` and a line end to the C++ run-time's standard output as
// bytes, and flushes it: kFailed when the stream refused it. A stream that
// failed once stays failed and writes nothing more: each line is tried
// afresh.
inline Status WriteLineToOutput(const std::string& line) {
  if (!std::cout) {
    std::cout.clear();
  }
  std::cout << line << std::endl;
  return std::cout ? Status::kOk : Status::kFailed;
}

// Whether everything written to the copy's stream reached its file: what a
// stream still holds, or a write that failed, leaves a copy short.
inline bool WrittenInFull(std::FILE* stream) {
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

// Whether a file system that keeps the modification time `kept` was given
// `given`: the same second, or, as FAT keeps times to 2 s, an odd second
// rounded to an even one, either way: Linux's vfat driver rounds down,
// Windows' FAT driver up, to the next even second.
inline bool KeptAsGiven(CalendarTime kept, CalendarTime given) {
  return kept == given || (given % 2 == 1 && (kept == given - 1 || kept == given + 1));
}

}  // namespace tolvex

#endif  // TOLVEX_PLATFORM_COMMON_H
