// The run's one buffer, and the pictures read through it in pieces: a
// source on its way to its copy, or a written copy read back. Memory stays
// the same at any file size.
#ifndef TOLVEX_ENGINE_TRANSFER_H
#define TOLVEX_ENGINE_TRANSFER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace tolvex {

// Files move in pieces of this many bytes: a read and a write of a piece
// stay in the processor's cache, which larger pieces do not (the sizes tried
// and their times are in docs/benchmarks.md, "Pieces through one buffer").
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// A piece's room in the buffer.
using Piece = unsigned char[kPieceBytes];

// The one block that serves the whole run: a piece of the file read
// through it (a picture, or a copy read back), a piece of the file it is
// compared with, and the piece the helper thread reads flushed copies back
// through from their disk where no memory can be had for a room of their
// own (batch.h's ReadBackRoom), which nothing else touches. On a page of its
// own: the system copies a file's pages into a buffer that starts on a
// page far faster (by how much: docs/benchmarks.md, "Pieces through one
// buffer"), and a read that bypasses its memory takes no other.
struct alignas(4096) TransferBlock {
  Piece file;
  Piece compared;
  Piece readBack;
};

// The block, and which file's piece its file part holds. Each file read
// through it gets a number of its own, never given again in the run, so
// that a file that is gone is never taken for one read later (as a
// pointer to it could be).
struct TransferBuffer {
  TransferBlock* block = nullptr;
  std::uint64_t heldFor = 0;   // the number of the file whose piece the file part holds
  std::uint64_t lastGiven = 0;  // the last number given to a file
};

// Takes the buffer; false when there is no memory for it.
bool TakeBuffer(TransferBuffer* buffer);
void ReleaseBuffer(TransferBuffer* buffer);

inline Piece& FilePart(const TransferBuffer& buffer) { return buffer.block->file; }
inline Piece& ComparedPart(const TransferBuffer& buffer) { return buffer.block->compared; }
inline Piece& ReadBackPart(const TransferBuffer& buffer) { return buffer.block->readBack; }

// Closes a file that was only read when its owner lets go of it, on every
// way out; its close changes nothing.
struct CloseAfterReading {
  void operator()(std::FILE* file) const { (void)std::fclose(file); }
};
using ReadingOwner = std::unique_ptr<std::FILE, CloseAfterReading>;

// A file read through the buffer's file part, from its start: a source on
// its way to its copy, or a copy read back to be compared. The first piece
// stays there once read, until another file's takes its place, so that a
// picture of one piece (most of a camera's) is read only once, whatever it
// is compared with.
struct BufferedFile {
  std::FILE* file = nullptr;
  std::uint64_t number = 0;    // in the buffer's eyes; 0 until its first read
  std::uint64_t size = 0;      // as the open file has it
  std::uint64_t position = 0;  // where the next read starts
  std::size_t held = 0;        // the first `held` bytes are in the file part
  bool unreadable = false;     // a read fell short of the size
  std::uint64_t digest = 0;    // of the first piece, once read
  std::uint64_t running = 0;   // of the pieces read so far, from the start
  std::uint64_t contentSample = 0;  // of every piece, once read to the end
  bool sampledWhole = false;        // whether contentSample is there
  bool stops = false;    // a stop ends its reading for a name: a source, not yet copied
  bool stopped = false;  // that reading ended at a stop
};

// The length of the piece that starts `left` bytes before a file's end: a
// whole piece, or what is left (of a file of `left` bytes: its first piece).
inline std::size_t PieceLength(std::uint64_t left) {
  return static_cast<std::size_t>(left < kPieceBytes ? left : kPieceBytes);
}

// Puts the file's first piece in the file part, reading it (again) unless
// it is there. False when it cannot be read in full; a file of no bytes
// counts as unreadable.
bool HoldFirstPiece(BufferedFile* file, TransferBuffer* buffer);

// Reads the file's next piece, after the ones read so far, into the file
// part; gives its length. False when it cannot be read in full.
bool ReadNextPiece(BufferedFile* file, TransferBuffer* buffer, std::size_t* length);

// Reads `length` bytes (a piece at most) of `file` into `into`; false when
// they are not all there.
bool ReadPiece(std::FILE* file, unsigned char* into, std::size_t length);

// A digest of a first piece: equal pieces have equal digests, so pictures
// whose digests differ are different pictures, and only equal digests need
// a comparison byte for byte. It samples the piece (its first 4 KiB whole,
// then a word every 256 bytes, and its last word), which is cheap enough
// for every copy.
std::uint64_t DigestOf(const unsigned char* bytes, std::size_t length);

// The sample of a file's pieces so far, `sofar`, followed by its next piece:
// starting from the first piece's DigestOf, a sample of the whole content,
// not a digest of every byte. Files of equal content have equal samples;
// one that differs after its first piece in a word the sample takes has
// another, so equal samples never stand for equal content: only unequal
// ones tell files apart. It takes one word in every 256 bytes
// and the piece's last, so that a copy's pieces cost next to nothing more.
std::uint64_t FollowSample(std::uint64_t sofar, const unsigned char* bytes, std::size_t length);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_TRANSFER_H
