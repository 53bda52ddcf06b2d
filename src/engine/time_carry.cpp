// The copy keeps the moment at which its source was last written.
#include "engine/engine.h"

bool CarryOverTimes(std::FILE* destination, CalendarTime modificationTime) {
  // Last read and last written both at the source's last write; the copy's
  // creation time stays as the file system set it.
  const CalendarTime access = modificationTime;
  return SetFileTimes(destination, access, modificationTime) == Status::kOk;
}
