// A disk that damages data with no error: every write that carries the
// marker below has the byte after the marker flipped on its way down, and
// is acknowledged as written. What the system keeps in memory of the file
// still holds the bytes as they were written; only a read that reaches the
// medium sees the damage. Two forms:
//
//   tolvex_flip_disk folder BACKING MOUNTPOINT FLIPS
//     a passthrough of the folder BACKING, with the system's page cache
//     above it (no direct_io): a USB disk's bridge or cable that damages
//     some files;
//   tolvex_flip_disk image IMAGE MOUNTPOINT FLIPS
//     IMAGE served as MOUNTPOINT/disk with no cache above it (direct_io),
//     for a loop device with a file system on it: the file system's own
//     writes (its metadata) carry no marker and go down untouched. There a
//     write that carries the second marker below goes down whole, but every
//     read of its blocks fails with EIO from then on, as a medium whose
//     sector has failed: a read that reaches the medium (not the system's
//     memory of it) tells.
//
// Each flip appends a line to FLIPS (the offset of the flipped byte), and
// each read refused a line "unreadable OFFSET", so that a case knows the
// damage was really done. Runs in the foreground until MOUNTPOINT is
// unmounted.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image_file.h"

namespace {

// What the test pictures hold where they are to be damaged.
const char kMarker[] = "TOLVEX-DAMAGE-THE-NEXT-BYTE:";
// ... and where the medium is to fail (image form alone).
const char kUnreadableMarker[] = "TOLVEX-UNREADABLE-BLOCK:";
constexpr off_t kBlock = 4096;

std::string gBacking;  // the folder passed through
int gImage = -1;       // or the image served
int gFlips = -1;
std::vector<off_t> gUnreadable;  // the image's blocks that fail every read (one thread)

std::string Backed(const char* path) { return gBacking + path; }

// The bytes to write, with the byte after each whole marker flipped.
const char* Damaged(const char* data, std::size_t size, off_t offset, std::vector<char>* copy) {
  const std::size_t marker = sizeof kMarker - 1;
  const char* at = data;
  for (;;) {
    const void* found = memmem(at, size - static_cast<std::size_t>(at - data), kMarker, marker);
    if (found == nullptr) break;
    const std::size_t flip = static_cast<std::size_t>(static_cast<const char*>(found) - data) + marker;
    if (flip >= size) break;
    if (copy->empty()) copy->assign(data, data + size);
    (*copy)[flip] = static_cast<char>((*copy)[flip] ^ 0x01);
    const std::string line = std::to_string(offset + static_cast<off_t>(flip)) + "\n";
    (void)!write(gFlips, line.data(), line.size());
    at = data + flip;
  }
  return copy->empty() ? data : copy->data();
}

int WriteAll(int fd, const char* data, std::size_t size, off_t offset) {
  std::vector<char> copy;
  const char* bytes = Damaged(data, size, offset, &copy);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (wrote < 0) return -errno;
    done += static_cast<std::size_t>(wrote);
  }
  return static_cast<int>(size);
}

int Errno(int result) { return result < 0 ? -errno : 0; }

// The folder passed through.

int FolderGetAttr(const char* path, struct stat* status, fuse_file_info* file) {
  if (file != nullptr) return Errno(fstat(static_cast<int>(file->fh), status));
  return Errno(lstat(Backed(path).c_str(), status));
}

int FolderReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
                  fuse_file_info* /*file*/, fuse_readdir_flags /*flags*/) {
  DIR* dir = opendir(Backed(path).c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* entry = readdir(dir)) {
    fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  closedir(dir);
  return 0;
}

// As FUSE does by default, the system keeps what it cached of a file
// while it is open (a copy in the making, its flush and its read-back all
// go through one open), and drops it when the file is opened anew.
int FolderOpen(const char* path, fuse_file_info* file) {
  const int fd = open(Backed(path).c_str(), file->flags & ~O_NOATIME);
  if (fd < 0) return -errno;
  file->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int FolderCreate(const char* path, mode_t mode, fuse_file_info* file) {
  const int fd = open(Backed(path).c_str(), (file->flags & ~O_NOATIME) | O_CREAT, mode);
  if (fd < 0) return -errno;
  file->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int FolderRead(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const ssize_t got = pread(static_cast<int>(file->fh), buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int FolderWrite(const char* /*path*/, const char* data, size_t size, off_t offset,
                fuse_file_info* file) {
  return WriteAll(static_cast<int>(file->fh), data, size, offset);
}

int FolderRelease(const char* /*path*/, fuse_file_info* file) {
  close(static_cast<int>(file->fh));
  return 0;
}

int FolderFsync(const char* /*path*/, int /*dataOnly*/, fuse_file_info* file) {
  return Errno(fsync(static_cast<int>(file->fh)));
}

int FolderUnlink(const char* path) { return Errno(unlink(Backed(path).c_str())); }
int FolderMkdir(const char* path, mode_t mode) { return Errno(mkdir(Backed(path).c_str(), mode)); }
int FolderRmdir(const char* path) { return Errno(rmdir(Backed(path).c_str())); }

int FolderRename(const char* from, const char* to, unsigned int flags) {
  return Errno(renameat2(AT_FDCWD, Backed(from).c_str(), AT_FDCWD, Backed(to).c_str(), flags));
}

int FolderLink(const char* from, const char* to) {
  return Errno(link(Backed(from).c_str(), Backed(to).c_str()));
}

int FolderUtimens(const char* path, const timespec times[2], fuse_file_info* file) {
  if (file != nullptr) return Errno(futimens(static_cast<int>(file->fh), times));
  return Errno(utimensat(AT_FDCWD, Backed(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int FolderTruncate(const char* path, off_t size, fuse_file_info* file) {
  if (file != nullptr) return Errno(ftruncate(static_cast<int>(file->fh), size));
  return Errno(truncate(Backed(path).c_str(), size));
}

int FolderChmod(const char* path, mode_t mode, fuse_file_info* /*file*/) {
  return Errno(chmod(Backed(path).c_str(), mode));
}

int FolderStatfs(const char* path, struct statvfs* status) {
  return Errno(statvfs(Backed(path).c_str(), status));
}

// The image served.

int ImageGetAttr(const char* path, struct stat* status, fuse_file_info* /*file*/) {
  return image_file::GetAttr(gImage, path, status);
}

int ImageReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
                 fuse_file_info* /*file*/, fuse_readdir_flags /*flags*/) {
  return image_file::ReadDir(path, buffer, fill);
}

int ImageOpen(const char* path, fuse_file_info* file) {
  // No page cache above the medium: the loop device's every read and write
  // comes here.
  return image_file::Open(path, file);
}

int ImageRead(const char* /*path*/, char* buffer, size_t size, off_t offset,
              fuse_file_info* /*file*/) {
  for (const off_t block : gUnreadable) {
    if (block < offset + static_cast<off_t>(size) && offset < block + kBlock) {
      const std::string line = "unreadable " + std::to_string(block) + "\n";
      (void)!write(gFlips, line.data(), line.size());
      return -EIO;
    }
  }
  const ssize_t got = pread(gImage, buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int ImageWrite(const char* /*path*/, const char* data, size_t size, off_t offset,
               fuse_file_info* /*file*/) {
  // The blocks that hold the second marker fail every read from now on.
  const std::size_t marker = sizeof kUnreadableMarker - 1;
  for (const char* at = data;;) {
    const void* found =
        memmem(at, size - static_cast<std::size_t>(at - data), kUnreadableMarker, marker);
    if (found == nullptr) break;
    const off_t where = offset + (static_cast<const char*>(found) - data);
    gUnreadable.push_back(where / kBlock * kBlock);
    at = static_cast<const char*>(found) + marker;
  }
  return WriteAll(gImage, data, size, offset);
}

int ImageFsync(const char* /*path*/, int /*dataOnly*/, fuse_file_info* /*file*/) {
  return Errno(fdatasync(gImage));
}

int ImageFallocate(const char* /*path*/, int /*mode*/, off_t /*offset*/, off_t /*length*/,
                   fuse_file_info* /*file*/) {
  return -EOPNOTSUPP;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "folder") != 0 && std::strcmp(argv[1], "image") != 0)) {
    std::fprintf(stderr, "usage: %s folder|image BACKING MOUNTPOINT FLIPS\n", argv[0]);
    return 2;
  }
  gFlips = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  fuse_operations operations{};
  if (std::strcmp(argv[1], "folder") == 0) {
    gBacking = argv[2];
    operations.getattr = FolderGetAttr;
    operations.readdir = FolderReadDir;
    operations.open = FolderOpen;
    operations.create = FolderCreate;
    operations.read = FolderRead;
    operations.write = FolderWrite;
    operations.release = FolderRelease;
    operations.fsync = FolderFsync;
    operations.unlink = FolderUnlink;
    operations.mkdir = FolderMkdir;
    operations.rmdir = FolderRmdir;
    operations.rename = FolderRename;
    operations.link = FolderLink;
    operations.utimens = FolderUtimens;
    operations.truncate = FolderTruncate;
    operations.chmod = FolderChmod;
    operations.statfs = FolderStatfs;
  } else {
    gImage = open(argv[2], O_RDWR | O_CLOEXEC);
    operations.getattr = ImageGetAttr;
    operations.readdir = ImageReadDir;
    operations.open = ImageOpen;
    operations.read = ImageRead;
    operations.write = ImageWrite;
    operations.fsync = ImageFsync;
    operations.fallocate = ImageFallocate;
  }
  if (gFlips < 0 || (gBacking.empty() && gImage < 0)) {
    std::perror("tolvex_flip_disk");
    return 1;
  }
  char foreground[] = "-f";
  char oneThread[] = "-s";
  char* fuseArgs[] = {argv[0], argv[3], foreground, oneThread, nullptr};
  return fuse_main(4, fuseArgs, &operations, nullptr);
}
