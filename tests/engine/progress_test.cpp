#include "engine/progress.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvex;  // NOLINT(google-build-using-namespace)

namespace {

TEST(ProgressText, ShowsTheFileInItsOwnUnitRoundedDownThePaceTheTimeLeftAndTheCount) {
  struct Case {
    ProgressFigures figures;  // done, size, pace, copied
    int columns;
    const char* text;
  };
  const Case cases[] = {
      {{1234567, 4000000, 1.6e6, 1}, 80, "1.2 MB of 4.0 MB  1.6 MB/s  0:00:02 left  1 file copied"},
      // a byte short of the size never shows the size
      {{3999999999, 4000000000, 30.1e6, 12},
       80,
       "3.99 GB of 4.00 GB  30.1 MB/s  0:00:01 left  12 files copied"},
      {{4050000000, 4294967296, 30.1e6, 12},
       80,
       "4.05 GB of 4.29 GB  30.1 MB/s  0:00:09 left  12 files copied"},
      // a floppy's picture
      {{23000, 40000, 31000, 0}, 80, "23.0 KB of 40.0 KB  31.0 KB/s  0:00:01 left  0 files copied"},
      {{0, 5000000000, 1e6, 3}, 80, "0.00 GB of 5.00 GB  1.0 MB/s  1:23:20 left  3 files copied"},
      // nothing moved of late, or so little that no time can be given
      {{1000000, 4000000, 0, 2}, 80, "1.0 MB of 4.0 MB  0.0 KB/s  -:--:-- left  2 files copied"},
      {{0, 4000000000, 1, 2}, 80, "0.00 GB of 4.00 GB  0.0 KB/s  -:--:-- left  2 files copied"},
      // never as wide as the terminal, so that it never wraps
      {{1234567, 4000000, 1.6e6, 1}, 40, "1.2 MB of 4.0 MB  1.6 MB/s  0:00:02 lef"},
      {{1234567, 4000000, 1.6e6, 1}, 0, "1.2 MB of 4.0 MB  1.6 MB/s  0:00:02 left  1 file copied"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressText(c.figures, c.columns), c.text);
  }
}

TEST(VerifyingText, ShowsTheBytesReadBackOfThoseToReadBackAndTheCount) {
  struct Case {
    ProgressFigures figures;  // done, size, pace, copied
    int columns;
    const char* text;
  };
  const Case cases[] = {
      {{1234567, 4000000, 0, 1}, 80, "verifying 1.2 MB of 4.0 MB  1 file copied"},
      {{0, 300000000, 0, 12}, 80, "verifying 0.0 MB of 300.0 MB  12 files copied"},
      {{3999999999, 4000000000, 0, 0}, 80, "verifying 3.99 GB of 4.00 GB  0 files copied"},
      {{23000, 40000, 0, 3}, 80, "verifying 23.0 KB of 40.0 KB  3 files copied"},
      // never as wide as the terminal
      {{1234567, 4000000, 0, 1}, 20, "verifying 1.2 MB of"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyingText(c.figures, c.columns), c.text);
  }
}

TEST(CardText, ShowsTheCardsBytesAndFilesDoneOfItsTotalThePaceAndTheTimeLeft) {
  struct Case {
    CardFigures figures;  // bytes done, bytes, files done, files, pace
    int columns;
    const char* text;
  };
  const Case cases[] = {
      {{1210000000, 4000000000, 123, 456, 30.1e6},
       80,
       "1.21 GB of 4.00 GB  123 of 456 files  30.1 MB/s  0:01:33 left"},
      {{0, 400000, 0, 1, 0}, 80, "0.0 KB of 400.0 KB  0 of 1 file  0.0 KB/s  -:--:-- left"},
      {{399999, 400000, 1, 1, 1e5}, 80, "399.9 KB of 400.0 KB  1 of 1 file  100.0 KB/s  0:00:01 left"},
      // never as wide as the terminal
      {{1210000000, 4000000000, 123, 456, 30.1e6}, 30, "1.21 GB of 4.00 GB  123 of 45"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CardText(c.figures, c.columns), c.text);
  }
}

}  // namespace
