// For the platform layers' tests: a copy in the making completed as the copy
// run completes it.
#ifndef TOLVEX_TESTS_PLATFORM_COMPLETE_COPY_H
#define TOLVEX_TESTS_PLATFORM_COMPLETE_COPY_H

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvex {

// Makes the copy durable and names it, as the copy run does; a copy whose
// name is taken goes.
inline Status Complete(NewCopy* copy) {
  std::vector<Status> durable;
  SyncNewCopies({copy}, &durable);
  if (durable[0] != Status::kOk) return durable[0];
  const Status status = NameNewCopy(copy);
  if (status == Status::kExists) DiscardNewCopy(copy);
  return status;
}

// What a copy's read-back handed over: its bytes, its largest piece, and
// whether to stop after `pieces` (0: never); `length` is the length it was
// written with.
struct ReadBackTaken {
  std::uint64_t length = 0;
  std::string bytes;
  std::size_t largest = 0;
  int pieces = 0;
  int stopAfter = 0;
};

// Reads the copy back through an aligned room of a piece (64 KiB).
inline Status ReadBackInto(NewCopy* copy, ReadBackTaken* back) {
  struct alignas(kReadBackAlignment) Room {
    unsigned char bytes[std::size_t{64} << 10];
  };
  static Room room;
  std::vector<CopyToReadBack> copies(1);
  copies[0].copy = copy;
  copies[0].length = back->length;
  ReadBackCopies(
      &copies, room.bytes, sizeof room.bytes,
      [](void* context, std::size_t, const unsigned char* bytes, std::size_t length) {
        auto* taken = static_cast<ReadBackTaken*>(context);
        taken->bytes.append(reinterpret_cast<const char*>(bytes), length);
        taken->largest = std::max(taken->largest, length);
        return ++taken->pieces != taken->stopAfter;
      },
      back);
  return copies[0].status;
}

}  // namespace tolvex

#endif  // TOLVEX_TESTS_PLATFORM_COMPLETE_COPY_H
