// A disk image that logs every write it receives, with its data, and every
// flush, in order: the power-cut cases put a loop device on it, and the
// loop device hands each flush of its disk on as an fsync of this file.
// Replayed from the log, a cut at any flush (with none, some or all of the
// writes after it) is what a disk with a write cache could hold after a
// power cut there. Device-mapper's log-writes target does the same where
// the kernel has it.
//
//   tolvex_write_log_disk IMAGE LOG MOUNTPOINT [BYTES_PER_SECOND]
//
// serves IMAGE as MOUNTPOINT/disk and appends to LOG, for each write, 'W',
// its offset and length (8 bytes each, the machine's order) and its bytes;
// for each flush, 'F' and two zeros. One thread serves the requests, so the
// log's order is the order they came in; every request is logged before it
// is answered, so the log holds every write the disk has acknowledged. With
// BYTES_PER_SECOND, each write is acknowledged only after the time the
// disk takes for it at that pace, as a slow USB disk or card does: writes
// the system only started (and never waited for) are then still on their
// way when a flush comes, which the flush does not cover. Runs in the
// foreground until MOUNTPOINT is unmounted.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "image_file.h"

namespace {

int gImage = -1;
int gLog = -1;
double gBytesPerSecond = 0;  // 0: at once

// Appends a record to the log, in full.
bool Log(char kind, std::uint64_t offset, const char* data, std::uint64_t length) {
  std::uint64_t header[2] = {offset, length};
  iovec parts[3] = {{&kind, 1}, {header, sizeof header}, {const_cast<char*>(data), length}};
  std::size_t left = 1 + sizeof header + length;
  int first = 0;
  while (left > 0) {
    const ssize_t wrote = writev(gLog, parts + first, 3 - first);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    left -= static_cast<std::size_t>(wrote);
    auto done = static_cast<std::size_t>(wrote);
    while (first < 3 && done >= parts[first].iov_len) {
      done -= parts[first].iov_len;
      ++first;
    }
    if (first < 3) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  return true;
}

int GetAttr(const char* path, struct stat* status, fuse_file_info* /*file*/) {
  return image_file::GetAttr(gImage, path, status);
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
            fuse_file_info* /*file*/, fuse_readdir_flags /*flags*/) {
  return image_file::ReadDir(path, buffer, fill);
}

int Open(const char* path, fuse_file_info* file) {
  // No page cache above the log: every write the loop device makes comes
  // here as it is made.
  return image_file::Open(path, file);
}

int Read(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* /*file*/) {
  const ssize_t got = pread(gImage, buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char* /*path*/, const char* data, size_t size, off_t offset,
          fuse_file_info* /*file*/) {
  if (gBytesPerSecond > 0) {
    const double seconds = static_cast<double>(size) / gBytesPerSecond;
    timespec pace{static_cast<time_t>(seconds),
                  static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    while (nanosleep(&pace, &pace) != 0 && errno == EINTR) {
    }
  }
  if (!Log('W', static_cast<std::uint64_t>(offset), data, size)) return -EIO;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = pwrite(gImage, data + done, size - done, offset + static_cast<off_t>(done));
    if (wrote < 0) return -errno;
    done += static_cast<std::size_t>(wrote);
  }
  return static_cast<int>(size);
}

int Fsync(const char* /*path*/, int /*dataOnly*/, fuse_file_info* /*file*/) {
  return Log('F', 0, nullptr, 0) ? 0 : -EIO;
}

// A discard is refused: the image keeps what the file systems wrote.
int Fallocate(const char* /*path*/, int /*mode*/, off_t /*offset*/, off_t /*length*/,
              fuse_file_info* /*file*/) {
  return -EOPNOTSUPP;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s IMAGE LOG MOUNTPOINT [BYTES_PER_SECOND]\n", argv[0]);
    return 2;
  }
  if (argc == 5) gBytesPerSecond = std::strtod(argv[4], nullptr);
  gImage = open(argv[1], O_RDWR | O_CLOEXEC);
  gLog = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (gImage < 0 || gLog < 0) {
    std::perror("tolvex_write_log_disk");
    return 1;
  }
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.fsync = Fsync;
  operations.fallocate = Fallocate;
  char foreground[] = "-f";
  char oneThread[] = "-s";
  char* fuseArgs[] = {argv[0], argv[3], foreground, oneThread, nullptr};
  return fuse_main(4, fuseArgs, &operations, nullptr);
}
