// The time-stamp names of the copies.
#include "engine/stamp_name.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace tolvex {

bool MakeStamp(CalendarTime modificationTime, std::string* stamp) {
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
  char digits[15];
  if (std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &calendar) != 14) {
    return false;
  }
  *stamp = digits;
  return true;
}

std::string StampedName(const RunSettings& settings, const std::string& stamp,
                        unsigned copyNumber) {
  // "-" and up to ten digits, and the terminator.
  char number[12] = "";
  if (copyNumber > 0) {
    (void)std::snprintf(number, sizeof number, "-%u", copyNumber);
  }
  return settings.destinationDir + stamp + number + "." + settings.extension;
}

bool MakeStampName(CalendarTime modificationTime, const RunSettings& settings,
                   std::string* destinationPath, unsigned copyNumber) {
  std::string stamp;
  if (!MakeStamp(modificationTime, &stamp)) {
    return false;
  }
  *destinationPath = StampedName(settings, stamp, copyNumber);
  return true;
}

}  // namespace tolvex
