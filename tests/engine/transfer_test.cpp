#include "engine/transfer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

using namespace tolvex;  // NOLINT(google-build-using-namespace)

namespace {

// `size` bytes of seeded noise, as a camera's compressed picture looks.
std::string Noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::uint64_t Digest(const std::string& bytes, std::size_t offset = 0) {
  return DigestOf(reinterpret_cast<const unsigned char*>(bytes.data()) + offset,
                  bytes.size() - offset);
}

// What the digest promises: equal pieces agree wherever they lie in memory,
// so that no picture is taken for another; and pictures that differ, as
// pictures of a card do (other shots, or one shot whose header was edited),
// tell apart, so that few need a comparison byte for byte.
TEST(DigestOf, EqualPiecesAgreeAndAChangedByteWhereItLooksTellsThemApart) {
  const std::string piece = Noise(kPieceBytes, 1);
  const std::uint64_t whole = Digest(piece);
  EXPECT_EQ(Digest(std::string(piece)), whole);
  EXPECT_EQ(Digest("x" + piece, 1), whole) << "the same bytes at an odd address";
  EXPECT_NE(Digest(piece.substr(0, piece.size() - 1)), whole);  // another length

  // Other shots of the same size, and short pictures as well as whole pieces.
  for (const std::size_t size : {std::size_t{1000}, kPieceBytes}) {
    std::set<std::uint64_t> digests;
    for (std::uint32_t seed = 0; seed < 200; ++seed) digests.insert(Digest(Noise(size, seed)));
    EXPECT_EQ(digests.size(), 200u) << "pictures of " << size << " bytes";
  }

  // The same shot with its header edited: a JPEG's EXIF date, its camera
  // model, a thumbnail's bytes near the start.
  for (const std::size_t at : {std::size_t{6}, std::size_t{0xbc}, std::size_t{0x1f0}}) {
    std::string edited = piece;
    edited[at] = static_cast<char>(edited[at] ^ 1);
    EXPECT_NE(Digest(edited), whole) << "a header edited at " << at;
  }
}

}  // namespace
