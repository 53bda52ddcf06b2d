// The digest a copy is verified with: xxHash's XXH3 of 128 bits, over
// every byte, taken of the source's bytes on their way to the copy and of
// the copy as its disk gives it back. For the engine's own files alone
// (the header is xxHash's, inlined).
#ifndef TOLVEX_ENGINE_HASHING_H
#define TOLVEX_ENGINE_HASHING_H

#include <cstddef>

#include "engine/content_hash.h"

#define XXH_INLINE_ALL
#include "xxhash.h"

namespace tolvex {

// A digest begun: of no bytes yet.
inline void BeginHash(XXH3_state_t* state) { (void)XXH3_128bits_reset(state); }

// The digest so far, followed by `length` more bytes.
inline void HashBytes(XXH3_state_t* state, const unsigned char* bytes, std::size_t length) {
  (void)XXH3_128bits_update(state, bytes, length);
}

// The digest of every byte hashed since it began.
inline ContentHash HashOf(const XXH3_state_t& state) {
  const XXH128_hash_t hash = XXH3_128bits_digest(&state);
  return ContentHash{hash.low64, hash.high64};
}

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_HASHING_H
