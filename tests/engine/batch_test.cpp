#include "engine/batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace tolvex;  // NOLINT(google-build-using-namespace)

namespace {

using std::chrono::milliseconds;

TEST(BatchDue, WhenFullAtOnceAndWhenOldOrItsDiskQuickOnceTheHelperIsFree) {
  BatchLimits limits;
  limits.mostCopies = 4;
  limits.mostBytes = 10 * kMiB;
  struct Case {
    std::size_t copies;
    std::uint64_t bytes;
    milliseconds age;
    bool quick;
    Due due;
  };
  // copies, bytes, age, a quick disk -> when it is due
  const Case cases[] = {
      {0, 0, milliseconds(0), false, Due::kNotYet},
      {0, 0, milliseconds(5000), false, Due::kNotYet},  // an empty batch is never due
      {0, 0, milliseconds(0), true, Due::kNotYet},
      {1, kMiB, milliseconds(0), false, Due::kNotYet},
      {3, 10 * kMiB - 1, milliseconds(499), false, Due::kNotYet},
      {4, kMiB, milliseconds(0), false, Due::kNow},  // as many copies as it may hold open
      {1, 10 * kMiB, milliseconds(0), false, Due::kNow},  // as many bytes as it may hold
      {1, kMiB, milliseconds(500), false, Due::kWhenFree},
      {1, kMiB, milliseconds(3000), false, Due::kWhenFree},
      {4, kMiB, milliseconds(3000), false, Due::kNow},
      {1, kMiB, milliseconds(19), true, Due::kNotYet},
      {1, kMiB, milliseconds(20), true, Due::kWhenFree},  // a quick disk's, much sooner
      {4, kMiB, milliseconds(0), true, Due::kNow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BatchDue(c.copies, c.bytes, c.age, limits, c.quick), c.due)
        << c.copies << " copies, " << c.bytes << " bytes, " << c.age.count() << " ms"
        << (c.quick ? ", quick" : "");
  }
}

TEST(QuickBatch, ARunOfAtLeast2500CopiesOr100MBASecondOntoADiskThatFlushesAGigabyteASecond) {
  struct Case {
    std::uint64_t bytes;
    std::size_t copies;
    double gathered;
    double flushed;
    bool quick;
  };
  // bytes and copies, seconds gathering them and flushing them -> quick
  const Case cases[] = {
      {40000, 1, 0.0, 0.0015, true},          // a fast disk's first copy, at once
      {12000000, 300, 0.02, 0.003, true},     // its small copies, 15,000 a second
      {160000000, 20, 0.08, 0.05, true},      // its copies of 8 MB, 2 GB a second
      {160000000, 20, 0.08, 0.2, false},      // a disk slower than a gigabyte a second
      {2600000, 65, 0.02, 0.1, false},        // a USB disk's commit
      {40000, 1, 0.0, 0.021, false},
      {17000000, 430, 0.5, 0.006, false},     // behind a card, in the disk's burst
      {1000000000, 1, 0.3, 1.0, true},
      {45000000, 150, 0.5, 0.01, false},      // 90 MB a second and 300 copies
      {115000000, 57, 0.5, 0.055, true},      // a network folder's 230 MB a second
  };
  for (const Case& c : cases) {
    FlushedBatch batch;
    batch.bytes = c.bytes;
    batch.copies = c.copies;
    batch.gatheredSeconds = c.gathered;
    batch.flushSeconds = c.flushed;
    EXPECT_EQ(QuickBatch(batch), c.quick)
        << c.copies << " copies, " << c.bytes << " bytes in " << c.gathered << " s, flushed in "
        << c.flushed << " s";
  }
}

// The first flush tells; a quick run found slow once is slow, and quick
// again only after two quick batches in a row.
TEST(AfterFlush, QuickFromTheFirstFlushAndAgainOnlyAfterTwoInARow) {
  const double quick = 0.001;
  const double slow = 0.2;
  struct Case {
    std::vector<double> flushes;  // seconds each took, of 2 MB gathered at once
    bool quick;
  };
  const Case cases[] = {
      {{}, false},  // none yet: slow until told
      {{quick}, true},
      {{slow}, false},
      {{quick, quick, slow}, false},
      {{slow, quick}, false},
      {{slow, quick, quick}, true},
      {{quick, slow, quick, slow, quick}, false},
      {{quick, slow, quick, quick, quick}, true},
  };
  for (const Case& c : cases) {
    DiskPace pace;
    std::string told;
    for (const double seconds : c.flushes) {
      FlushedBatch batch;
      batch.bytes = 2000000;
      batch.copies = 50;
      batch.flushSeconds = seconds;
      pace = AfterFlush(pace, batch);
      told += seconds == quick ? "q" : "s";
    }
    EXPECT_EQ(pace.quick, c.quick) << told;
  }
}

TEST(NextMostBytes, HalfASecondOfTheDisksWritingWithinTheBounds) {
  struct Case {
    std::uint64_t bytes;
    double seconds;
    std::uint64_t next;
  };
  const std::uint64_t current = kFirstBatchBytes;
  // bytes flushed, seconds it took -> the next batch's bytes
  const Case cases[] = {
      {64 * kMiB, 1.0, 32 * kMiB},
      {30 * kMiB, 2.0, kLeastBatchBytes},     // a slow disk: never below the least
      {64 * kMiB, 0.01, kMostBatchBytes},     // a fast one: never above the most
      {kLeastBatchBytes - 1, 10.0, current},  // too little to measure by
      {64 * kMiB, 0.0, current},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextMostBytes(current, c.bytes, c.seconds), c.next) << c.bytes << " in " << c.seconds;
  }
}

}  // namespace
