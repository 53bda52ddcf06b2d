// The run's one buffer and the files read through it.
#include "engine/transfer.h"

#include <cstring>
#include <new>

namespace tolvex {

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

// Marks the file part as holding a piece of `file`.
void HoldFor(BufferedFile* file, TransferBuffer* buffer) {
  if (file->number == 0) {
    file->number = ++buffer->lastGiven;
  }
  buffer->heldFor = file->number;
}

}  // namespace

bool HoldFirstPiece(BufferedFile* file, TransferBuffer* buffer) {
  const std::size_t first = PieceLength(file->size);
  if (file->unreadable) {
    return false;  // a file that failed once is not read again
  }
  if (file->number != 0 && buffer->heldFor == file->number && file->held == first &&
      first != 0) {
    return true;
  }
  file->held = 0;
  HoldFor(file, buffer);
  if (file->position != 0) {
    std::rewind(file->file);
    file->position = 0;
  }
  if (first == 0 || !ReadPiece(file->file, FilePart(*buffer), first)) {
    file->unreadable = true;
    return false;
  }
  file->position = first;
  file->held = first;
  file->digest = DigestOf(FilePart(*buffer), first);
  file->running = file->digest;
  if (first == file->size) {
    file->contentSample = file->running;
    file->sampledWhole = true;
  }
  return true;
}

bool ReadNextPiece(BufferedFile* file, TransferBuffer* buffer, std::size_t* length) {
  const std::uint64_t left = file->size - file->position;
  *length = PieceLength(left);
  file->held = 0;  // the part holds this piece now, not the first
  HoldFor(file, buffer);
  if (!ReadPiece(file->file, FilePart(*buffer), *length)) {
    file->unreadable = true;
    return false;
  }
  file->position += *length;
  file->running = FollowSample(file->running, FilePart(*buffer), *length);
  if (file->position == file->size) {
    file->contentSample = file->running;
    file->sampledWhole = true;
  }
  return true;
}

namespace {

// A word of eight bytes, mixed into a digest.
struct Mixer {
  std::uint64_t multiplier;
  int shift;
};

std::uint64_t MixWord(std::uint64_t digest, const unsigned char* at, Mixer mixer) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  digest = (digest ^ word) * mixer.multiplier;
  return digest ^ (digest >> mixer.shift);
}

// Mixes in the words from `*at` on, one every `stride` bytes, below `end`;
// leaves `*at` where the next one would be.
std::uint64_t MixWords(std::uint64_t digest, const unsigned char* bytes, std::size_t length,
                       std::size_t end, std::size_t stride, std::size_t* at, Mixer mixer) {
  for (; *at + 8 <= length && *at < end; *at += stride) {
    digest = MixWord(digest, bytes + *at, mixer);
  }
  return digest;
}

// Mixes in the piece's last word and the bytes after its last whole word,
// so that no edit at its end goes unseen.
std::uint64_t MixEnd(std::uint64_t digest, const unsigned char* bytes, std::size_t length,
                     Mixer mixer) {
  if (length >= 8) {
    digest = MixWord(digest, bytes + length - 8, mixer);
  }
  for (std::size_t tail = length - length % 8; tail < length; ++tail) {
    digest = (digest ^ bytes[tail]) * mixer.multiplier;
  }
  return digest;
}

constexpr std::size_t kStride = 256;

}  // namespace

std::uint64_t DigestOf(const unsigned char* bytes, std::size_t length) {
  constexpr Mixer kMixer{0x9e3779b97f4a7c15ULL, 32};
  constexpr std::size_t kWhole = 4096;
  std::size_t at = 0;
  std::uint64_t digest = MixWords(length, bytes, length, kWhole, 8, &at, kMixer);
  digest = MixWords(digest, bytes, length, length, kStride, &at, kMixer);
  return MixEnd(digest, bytes, length, kMixer);
}

std::uint64_t FollowSample(std::uint64_t sofar, const unsigned char* bytes, std::size_t length) {
  constexpr Mixer kMixer{0xc2b2ae3d27d4eb4fULL, 29};
  std::size_t at = 0;
  std::uint64_t digest = (sofar ^ length) * kMixer.multiplier;
  digest = MixWords(digest, bytes, length, length, kStride, &at, kMixer);
  return MixEnd(digest, bytes, length, kMixer);
}

}  // namespace tolvex
