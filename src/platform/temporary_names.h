// The names of copies in the making, and of the notes of claimed names:
// how they say whose they are, and how a later run reads that back.
#ifndef TOLVEX_PLATFORM_TEMPORARY_NAMES_H
#define TOLVEX_PLATFORM_TEMPORARY_NAMES_H

#include <cstddef>
#include <string>

#include "platform/platform.h"
#include "platform/text.h"

namespace tolvex {

// The name of a copy in the making in `folder` (which ends in its
// separator, or is empty for the current folder). It starts with a dot, so
// it is hidden on POSIX, and holds no other dot, so no "*.ext" pattern with
// a plain extension matches it. `owner` says whose it is (the machine's
// boot, where the system tells it, and the process id), so that two runs
// stay apart and a later run can tell the leftovers of a run that died;
// the attempt moves on past names left by earlier runs.
inline std::string TemporaryName(const std::string& folder, const std::string& owner,
                                 unsigned attempt) {
  return folder + ".tolvex-" + owner + "-" + std::to_string(attempt);
}

// The owner part of a temporary name: the boot's id, where there is one,
// and the process id.
inline std::string TemporaryOwner(const std::string& boot, unsigned long process) {
  return boot.empty() ? std::to_string(process) : boot + "-" + std::to_string(process);
}

// Whether `text` is a number of at most nine decimal digits, which an
// unsigned long always holds: the numbers the system writes into the names
// and lines the platform layers read back.
inline bool IsSmallNumber(const std::string& text) {
  return !text.empty() && text.size() <= 9 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// The process id in the temporary name `name` (bare, without its folder)
// of the boot `boot`: true only for a name of that boot, in the form
// TemporaryName gives.
inline bool TemporaryOfBoot(const std::string& name, const std::string& boot,
                            unsigned long* process) {
  const std::string prefix = ".tolvex-" + boot + "-";
  if (boot.empty() || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const std::string rest = name.substr(prefix.size());
  const std::string::size_type dash = rest.find('-');
  if (dash == std::string::npos || !IsSmallNumber(rest.substr(0, dash)) ||
      !IsSmallNumber(rest.substr(dash + 1))) {
    return false;
  }
  *process = std::stoul(rest.substr(0, dash));
  return true;
}

// The note in `folder` of the name a process claimed last there, where a
// file system can only claim a name with an empty file before the copy is
// renamed over it: named like a temporary, so that it says whose it is
// (the boot and the process), and so that a later run can tell the note of
// a run that died, and remove the empty claim it names; "-sweep" where a
// run took a dead run's note to remove that claim.
inline std::string ClaimNoteName(const std::string& folder, const std::string& owner,
                                 bool sweeping = false) {
  return folder + ".tolvex-" + owner + (sweeping ? "-sweep" : "-claim");
}

// The process id in the note `name` (bare) of the boot `boot`: true only
// for a note of that boot, in the form ClaimNoteName gives.
inline bool ClaimNoteOfBoot(const std::string& name, const std::string& boot,
                            unsigned long* process) {
  const std::string prefix = ".tolvex-" + boot + "-";
  constexpr std::size_t kSuffix = 6;  // "-claim", "-sweep"
  if (boot.empty() || name.size() <= prefix.size() + kSuffix ||
      name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const std::string suffix = name.substr(name.size() - kSuffix);
  const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix);
  if ((suffix != "-claim" && suffix != "-sweep") || !IsSmallNumber(number)) {
    return false;
  }
  *process = std::stoul(number);
  return true;
}

// The name that a claim note's text (its end, as read) gives as claimed:
// its last line, where that is whole (a line still being written claims
// nothing yet: the note is written before its claim is made) and a bare
// name of the folder; empty where it names none (an empty line is written
// once a claim is taken back).
inline std::string ClaimedByNote(const std::string& text) {
  if (text.empty() || text.back() != '\n') {
    return std::string();
  }
  const std::string::size_type start = text.rfind('\n', text.size() - 2);
  const std::string::size_type from = start == std::string::npos ? 0 : start + 1;
  std::string name = text.substr(from, text.size() - 1 - from);
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return std::string();
  }
  return name;
}

// On FAT, whose every name longer than 8.3 costs the folder extra entries
// (a create of the long names above takes about twice a short one's time),
// a run's copies in the making and its claim note have short names instead,
// and say whose they are through an owner file beside them: "~TV" and five
// letters or digits, created by the run before any of them, holding the
// owner (TemporaryOwner) on its one line. Its copies in the making are the
// owner file's name with a three-digit extension, its claim note the owner
// file's name with ".CLM", the note a run took from a run that died with
// ".SWP". A later run removes them only where the owner file names a
// process of this boot that is gone, and removes that owner file last. The
// owner file's name tells its process id too, so that one whose run was
// killed before it wrote its line is known by its name alone.

// How many process ids Linux gives at most (its PID_MAX_LIMIT), and how
// many owner file names each id has: five base-36 digits hold 14 times as
// many numbers.
constexpr unsigned long kProcessIds = 1UL << 22;
constexpr unsigned kOwnerNamesOfAProcess = 14;

// The owner file's name `variant` (0 to kOwnerNamesOfAProcess - 1) of the
// process `process`: "~TV" and five of 0-9, A-Z, the least significant
// first, of a number whose remainder by kProcessIds is the process id.
inline std::string ShortOwnerName(unsigned long process, unsigned variant) {
  constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned long number = process % kProcessIds + variant % kOwnerNamesOfAProcess * kProcessIds;
  std::string name = "~TV";
  for (int i = 0; i < 5; ++i) {
    name += kDigits[number % 36];
    number /= 36;
  }
  return name;
}

// Whether `name` (bare) is an owner file's name, in the form ShortOwnerName
// gives, in whichever case it is listed (a FAT driver may list a short name
// in lower case: Linux's vfat with shortname=lower, its msdos driver).
inline bool IsShortOwnerName(const std::string& name) {
  const std::string upper = AsciiUpperCase(name);
  return upper.size() == 8 && upper.compare(0, 3, "~TV") == 0 &&
         upper.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3) == std::string::npos;
}

// The short name of a copy in the making of the owner `owner` (an owner
// file's name) in `folder`: the attempt's last three digits as its
// extension.
inline std::string ShortTemporaryName(const std::string& folder, const std::string& owner,
                                      unsigned attempt) {
  const unsigned number = attempt % 1000;
  const char digits[] = {static_cast<char>('0' + number / 100),
                         static_cast<char>('0' + number / 10 % 10),
                         static_cast<char>('0' + number % 10), '\0'};
  return folder + owner + "." + digits;
}

// The short name of the owner's claim note, or of the note it took from a
// run that died (`sweeping`).
inline std::string ShortNoteName(const std::string& folder, const std::string& owner,
                                 bool sweeping = false) {
  return folder + owner + (sweeping ? ".SWP" : ".CLM");
}

// What the short name `name` (bare) is of: a copy in the making, a note, or
// neither; and its owner file's name, in upper case (as listed, in
// whichever case, it is the same file on FAT).
enum class ShortName { kNone, kTemporary, kNote };
inline ShortName ShortNameOf(const std::string& name, std::string* owner) {
  if (name.size() != 12 || name[8] != '.' || !IsShortOwnerName(name.substr(0, 8))) {
    return ShortName::kNone;
  }
  *owner = AsciiUpperCase(name.substr(0, 8));
  const std::string extension = AsciiUpperCase(name.substr(9));
  if (extension == "CLM" || extension == "SWP") {
    return ShortName::kNote;
  }
  return extension.find_first_not_of("0123456789") == std::string::npos ? ShortName::kTemporary
                                                                        : ShortName::kNone;
}

// The process id an owner file's text names, of the boot `boot`: true only
// for the one line TemporaryOwner gives for that boot.
inline bool OwnerOfBoot(const std::string& text, const std::string& boot, unsigned long* process) {
  const std::string prefix = boot + "-";
  if (boot.empty() || text.size() < prefix.size() + 2 || text.back() != '\n' ||
      text.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const std::string number = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  if (!IsSmallNumber(number)) {
    return false;
  }
  *process = std::stoul(number);
  return true;
}

// The process id that the owner file's name `name` (IsShortOwnerName, in
// either case) tells, as ShortOwnerName made it.
inline unsigned long ShortOwnerProcess(const std::string& name) {
  const std::string upper = AsciiUpperCase(name);
  unsigned long number = 0;
  for (std::size_t i = upper.size(); i > 3; --i) {
    const char c = upper[i - 1];
    number = number * 36 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  return number % kProcessIds;
}

// Creates a copy in the making under the first of the names `name` gives
// for the numbers 0 to `span` - 1 that nothing bears: `create` makes the
// file under the name it is given, never opening one that is there
// (kExists). Gives the name it took; kExists when a thousand were tried.
//
// The search goes on from the number after the last one tried, not from 0:
// the copies this process made earlier still stand under theirs while they
// wait for their names, and a batch of n copies would otherwise try n names
// for its last. Each call site keeps its own count. Called on the run's
// thread alone.
template <typename Name, typename Create>
Status CreateUnderFreeName(Name name, unsigned span, Create create, std::string* temporary) {
  static unsigned next TOLVEX_RUN_THREAD_ONLY = 0;
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    *temporary = name(next);
    next = (next + 1) % span;
    const Status status = create(*temporary);
    if (status != Status::kExists) {
      return status;
    }
  }
  return Status::kExists;
}

// The same under the long temporary names of `owner` in `folder`, whose
// numbers stay within the nine digits a name's reader takes; kFailed when
// a thousand were tried.
template <typename Create>
Status CreateUnderTemporaryName(const std::string& folder, const std::string& owner, Create create,
                                std::string* temporary) {
  const Status status =
      CreateUnderFreeName([&](unsigned number) { return TemporaryName(folder, owner, number); },
                          1000000000u, create, temporary);
  return status == Status::kExists ? Status::kFailed : status;
}

}  // namespace tolvex

#endif  // TOLVEX_PLATFORM_TEMPORARY_NAMES_H
