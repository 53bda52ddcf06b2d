#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/stamp_name.h"
#include "zones.h"

using namespace tolvex;  // NOLINT(google-build-using-namespace)

namespace {

const char kNewYork[] = "EST5EDT,M3.2.0,M11.1.0";

// Switches this process to `zone`. False where the system takes the zone
// only when a process starts: the Windows tests are started in UTC.
bool UseZone(const char* zone) {
#ifdef _WIN32
  return std::strcmp(zone, kUtc) == 0;
#else
  setenv("TZ", zone, 1);
  tzset();
  return true;
#endif
}

RunSettings Settings(const std::string& extension) {
  RunSettings settings;
  settings.destinationDir = std::string("dest") + kDirSeparator;
  settings.extension = extension;
  return settings;
}

TEST(MakeStampName, NamesTheLocalSecondOfTheModificationTime) {
  struct Case {
    CalendarTime mtime;
    const char* zone;
    const char* extension;
    const char* expected;
    unsigned number = 0;
  };
  // mtime, zone, extension -> expected name (, copy number)
  const Case cases[] = {
      {900407132, kUtc, "jpg", "19980714090532.jpg"},
      {900399932, kBerlin, "jpg", "19980714090532.jpg"},  // summer: UTC+2
      {884765132, kBerlin, "jpg", "19980114090532.jpg"},  // winter: UTC+1
      {983776089, kUtc, "JPG", "20010305070809.JPG"},     // leading zeros
      {900407132, kUtc, ".jpg", "19980714090532..jpg"},   // dot as typed
      {900407132, kUtc, "", "19980714090532."},
      {1711846799, kBerlin, "jpg", "20240331015959.jpg"},  // last winter second
      {1711846800, kBerlin, "jpg", "20240331030000.jpg"},  // first summer second
      {0, kNewYork, "jpg", "19691231190000.jpg"},          // the epoch, west of UTC
      {2147483648, kUtc, "jpg", "20380119031408.jpg"},     // past 32-bit time
      {253402300799, kUtc, "jpg", "99991231235959.jpg"},
      {900407132, kUtc, "jpg", "19980714090532-1.jpg", 1},  // another picture of the second
      {900407132, kUtc, "JPG", "19980714090532-12.JPG", 12},
      {900407132, kUtc, ".jpg", "19980714090532-2..jpg", 2},
  };
  for (const Case& c : cases) {
    if (!UseZone(c.zone)) continue;
    std::string path;
    ASSERT_TRUE(MakeStampName(c.mtime, Settings(c.extension), &path, c.number)) << c.mtime;
    EXPECT_EQ(path, std::string("dest") + kDirSeparator + c.expected)
        << c.mtime << " in " << c.zone;
  }
}

TEST(MakeStampName, TimesThatCannotBeExpressedHaveNoName) {
  struct Case {
    CalendarTime mtime;
    const char* zone;
  };
  // mtime, zone -> no name
  const Case cases[] = {
      {-1, kUtc},
      {-86400, kUtc},
      {253402300800, kUtc},     // the year 10000
      {253402300799, kBerlin},  // the year 10000 in local time
      {INT64_MAX, kUtc},
  };
  for (const Case& c : cases) {
    if (!UseZone(c.zone)) continue;
    std::string path = "untouched";
    EXPECT_FALSE(MakeStampName(c.mtime, Settings("jpg"), &path)) << c.mtime;
    EXPECT_EQ(path, "untouched");
  }
}

}  // namespace
