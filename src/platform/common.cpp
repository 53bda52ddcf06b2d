// What the two platform layers do alike.
#include "platform/common.h"

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

unsigned char* AllocateBlock(std::uint64_t size) {
  // With a 32-bit size_t, the cast below would cut 4 GiB + 1 to 1 byte.
  if (size == 0 || size > SIZE_MAX) {
    return nullptr;
  }
  return static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
}

// Null is allowed: free ignores it.
void ReleaseBlock(unsigned char* block) { std::free(block); }
