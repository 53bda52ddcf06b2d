// The run's one buffer and the files read through it.
#include "engine/transfer.h"

#include <cstring>
#include <new>

bool TakeBuffer(TransferBuffer* buffer) {
  buffer->block = new (std::nothrow) TransferBlock;
  return buffer->block != nullptr;
}

void ReleaseBuffer(TransferBuffer* buffer) {
  delete buffer->block;
  buffer->block = nullptr;
}

bool ReadPiece(std::FILE* file, unsigned char* into, std::size_t length) {
  return std::fread(into, 1, length, file) == length;
}

namespace {

// Marks the file part as holding a piece of `picture`.
void HoldFor(BufferedFile* picture, TransferBuffer* buffer) {
  if (picture->number == 0) {
    picture->number = ++buffer->lastGiven;
  }
  buffer->heldFor = picture->number;
}

}  // namespace

bool HoldFirstPiece(BufferedFile* picture, TransferBuffer* buffer) {
  const std::size_t first = FirstPieceOf(picture->size);
  if (picture->unreadable) {
    return false;  // a file that failed once is not read again
  }
  if (picture->number != 0 && buffer->heldFor == picture->number && picture->held == first &&
      first != 0) {
    return true;
  }
  picture->held = 0;
  HoldFor(picture, buffer);
  if (picture->position != 0) {
    std::rewind(picture->file);
    picture->position = 0;
  }
  if (first == 0 || !ReadPiece(picture->file, FilePart(*buffer), first)) {
    picture->unreadable = true;
    return false;
  }
  picture->position = first;
  picture->held = first;
  picture->digest = DigestOf(FilePart(*buffer), first);
  picture->running = picture->digest;
  if (first == picture->size) {
    picture->contentDigest = picture->running;
    picture->digestedWhole = true;
  }
  return true;
}

bool ReadNextPiece(BufferedFile* picture, TransferBuffer* buffer, std::size_t* length) {
  const std::uint64_t left = picture->size - picture->position;
  *length = static_cast<std::size_t>(left < kPieceBytes ? left : kPieceBytes);
  picture->held = 0;  // the part holds this piece now, not the first
  HoldFor(picture, buffer);
  if (!ReadPiece(picture->file, FilePart(*buffer), *length)) {
    picture->unreadable = true;
    return false;
  }
  picture->position += *length;
  picture->running = FollowDigest(picture->running, FilePart(*buffer), *length);
  if (picture->position == picture->size) {
    picture->contentDigest = picture->running;
    picture->digestedWhole = true;
  }
  return true;
}

std::uint64_t DigestOf(const unsigned char* bytes, std::size_t length) {
  constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
  constexpr std::size_t kWhole = 4096;
  constexpr std::size_t kStride = 256;
  std::uint64_t digest = length;
  const auto mix = [&](std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, sizeof word);
    digest = (digest ^ word) * kMultiplier;
    digest ^= digest >> 32;
  };
  std::size_t at = 0;
  for (; at + 8 <= length && at < kWhole; at += 8) {
    mix(at);
  }
  for (; at + 8 <= length; at += kStride) {
    mix(at);
  }
  if (length >= 8) {
    mix(length - 8);  // the piece's last word
  }
  for (std::size_t tail = length - length % 8; tail < length; ++tail) {
    digest = (digest ^ bytes[tail]) * kMultiplier;
  }
  return digest;
}

std::uint64_t FollowDigest(std::uint64_t sofar, const unsigned char* bytes, std::size_t length) {
  constexpr std::uint64_t kMultiplier = 0xc2b2ae3d27d4eb4fULL;
  constexpr std::size_t kStride = 256;
  std::uint64_t digest = (sofar ^ length) * kMultiplier;
  const auto mix = [&](std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, sizeof word);
    digest = (digest ^ word) * kMultiplier;
    digest ^= digest >> 29;
  };
  for (std::size_t at = 0; at + 8 <= length; at += kStride) {
    mix(at);
  }
  if (length >= 8) {
    mix(length - 8);
  }
  for (std::size_t tail = length - length % 8; tail < length; ++tail) {
    digest = (digest ^ bytes[tail]) * kMultiplier;
  }
  return digest;
}
