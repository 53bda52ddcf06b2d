#include "engine/batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace tolvex;  // NOLINT(google-build-using-namespace)

namespace {

using std::chrono::milliseconds;

TEST(BatchDue, WhenFullAtOnceAndWhenOldOnceTheHelperIsFree) {
  BatchLimits limits;
  limits.mostCopies = 4;
  limits.mostBytes = 10 * kMiB;
  struct Case {
    std::size_t copies;
    std::uint64_t bytes;
    milliseconds age;
    Due due;
  };
  // copies, bytes, age -> when it is due
  const Case cases[] = {
      {0, 0, milliseconds(0), Due::kNotYet},
      {0, 0, milliseconds(5000), Due::kNotYet},  // an empty batch is never due
      {1, kMiB, milliseconds(0), Due::kNotYet},
      {3, 10 * kMiB - 1, milliseconds(499), Due::kNotYet},
      {4, kMiB, milliseconds(0), Due::kNow},       // as many copies as it may hold open
      {1, 10 * kMiB, milliseconds(0), Due::kNow},  // as many bytes as it may hold
      {1, kMiB, milliseconds(500), Due::kWhenFree},
      {1, kMiB, milliseconds(3000), Due::kWhenFree},
      {4, kMiB, milliseconds(3000), Due::kNow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BatchDue(c.copies, c.bytes, c.age, limits), c.due)
        << c.copies << " copies, " << c.bytes << " bytes, " << c.age.count() << " ms";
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
