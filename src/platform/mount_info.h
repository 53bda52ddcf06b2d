// What the POSIX layer reads of its mounts: a line of Linux's
// /proc/self/mountinfo, taken apart, and the offset that Linux's vfat
// driver gives a FAT card's times. Plain text and arithmetic, kept apart
// from the calls so that the tests can give it any line.
#ifndef TOLVEX_PLATFORM_MOUNT_INFO_H
#define TOLVEX_PLATFORM_MOUNT_INFO_H

#include <sstream>
#include <string>

#include "platform/common.h"
#include "platform/platform.h"

namespace tolvex {

// One mount: its device, its file system type ("vfat", "fuse.fusefat"),
// its source as its file system names it ("/dev/sdb1", an image's path, or
// any word a file system in user space gives: "fusefat"), and the options
// the file system itself shows ("rw,tz=UTC").
struct MountInfo {
  unsigned long major = 0;
  unsigned long minor = 0;
  std::string type;
  std::string source;
  std::string superOptions;
};

// A field of /proc/self/mountinfo as it stands for: the kernel writes a
// space, a tab, a line end and a backslash in it as \040, \011, \012 and
// \134.
inline std::string UnescapedMountField(const std::string& field) {
  std::string text;
  for (std::string::size_type at = 0; at < field.size(); ++at) {
    const auto octal = [&](std::string::size_type i) { return field[i] >= '0' && field[i] <= '7'; };
    if (field[at] == '\\' && at + 3 < field.size() && octal(at + 1) && octal(at + 2) &&
        octal(at + 3)) {
      text += static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 +
                                (field[at + 3] - '0'));
      at += 3;
    } else {
      text += field[at];
    }
  }
  return text;
}

// Takes apart one line of /proc/self/mountinfo:
//   36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
// (the mount's id, its parent's, the device, the root, the mount point, the
// mount's options, optional fields up to "-", then the type, the source
// and the file system's options). False for a line not of that form.
inline bool ReadMountInfoLine(const std::string& line, MountInfo* mount) {
  std::istringstream fields(line);
  std::string id;
  std::string parent;
  std::string device;
  std::string root;
  std::string point;
  std::string options;
  if (!(fields >> id >> parent >> device >> root >> point >> options)) {
    return false;
  }
  std::string field;
  while (fields >> field && field != "-") {
  }
  std::string source;
  MountInfo found;
  if (field != "-" || !(fields >> found.type >> source)) {
    return false;
  }
  found.source = UnescapedMountField(source);
  fields >> found.superOptions;  // may be missing
  const std::string::size_type colon = device.find(':');
  if (colon == std::string::npos || !IsSmallNumber(device.substr(0, colon)) ||
      !IsSmallNumber(device.substr(colon + 1))) {
    return false;
  }
  found.major = std::stoul(device.substr(0, colon));
  found.minor = std::stoul(device.substr(colon + 1));
  *mount = found;
  return true;
}

// FAT keeps the camera's wall clock, with no zone. Linux's vfat driver makes
// an instant of it by reading it as UTC and adding one fixed offset, in
// seconds, whatever the date: the mount's own `tz=UTC` (none) or
// `time_offset=MINUTES` (the zone's minutes east of UTC, taken away), as
// its options show them; else the kernel's timezone, settimeofday's
// `kernelMinutesWest` (added). Gives that offset.
inline long long VfatDriverOffset(const std::string& superOptions, int kernelMinutesWest) {
  std::istringstream options(superOptions);
  for (std::string option; std::getline(options, option, ',');) {
    if (option == "tz=UTC") {
      return 0;
    }
    const std::string offset = "time_offset=";
    if (option.compare(0, offset.size(), offset) == 0) {
      const std::string minutes = option.substr(offset.size());
      const std::string::size_type digits = minutes.find_first_not_of('-') == 1 ? 1 : 0;
      if (minutes.size() > digits && minutes.size() <= 6 + digits &&
          minutes.find_first_not_of("0123456789", digits) == std::string::npos) {
        return -std::stoll(minutes) * 60;
      }
    }
  }
  return static_cast<long long>(kernelMinutesWest) * 60;
}

// The instant whose local calendar fields, by the zone's rules for its own
// date, are the card's wall clock, from the instant Linux's vfat driver
// gave a file (`driverInstant`) with its offset (VfatDriverOffset): what
// Windows shows for the same card. Negative where the wall clock cannot be
// told. Defined by the POSIX layer.
CalendarTime CardClockInstant(CalendarTime driverInstant, long long driverOffset);

}  // namespace tolvex

#endif  // TOLVEX_PLATFORM_MOUNT_INFO_H
