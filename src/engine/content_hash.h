// The digest a copy is verified with: 128 bits of every byte, taken of the
// source's bytes on their way to the copy and of the copy as its disk gives
// it back (hashing.h makes it).
#ifndef TOLVEX_ENGINE_CONTENT_HASH_H
#define TOLVEX_ENGINE_CONTENT_HASH_H

#include <cstdint>

namespace tolvex {

struct ContentHash {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

inline bool operator==(const ContentHash& a, const ContentHash& b) {
  return a.low == b.low && a.high == b.high;
}

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_CONTENT_HASH_H
