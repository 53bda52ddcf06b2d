// The time-stamp names of the copies.
#include <cstdio>
#include <ctime>
#include <string>

#include "engine/stamp_name.h"

namespace tolvex {

bool MakeStampName(CalendarTime modificationTime, const RunSettings& settings,
                   std::string* destinationPath, unsigned copyNumber) {
  LocalTime fields;
  if (!LocalFields(modificationTime, &fields)) {
    return false;
  }
  std::tm calendar{};
  calendar.tm_year = fields.year - 1900;
  calendar.tm_mon = fields.month - 1;
  calendar.tm_mday = fields.day;
  calendar.tm_hour = fields.hour;
  calendar.tm_min = fields.minute;
  calendar.tm_sec = fields.second;
  // Fourteen digits and the terminator; the year never has more than four.
  char stamp[15];
  if (std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &calendar) != 14) {
    return false;
  }
  // "-" and up to ten digits, and the terminator.
  char number[12] = "";
  if (copyNumber > 0) {
    (void)std::snprintf(number, sizeof number, "-%u", copyNumber);
  }
  *destinationPath = settings.destinationDir + stamp + number + "." + settings.extension;
  return true;
}

}  // namespace tolvex
