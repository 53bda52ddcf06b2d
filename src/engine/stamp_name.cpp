// The time-stamp names of the copies.
#include <ctime>
#include <string>

#include "engine/engine.h"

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
  const std::string number = copyNumber > 0 ? "-" + std::to_string(copyNumber) : "";
  *destinationPath = settings.destinationDir + stamp + number + "." + settings.extension;
  return true;
}
