// What the FUSE image programs of the tests (the write log, the damaging
// medium) share: they serve one file, the image a loop device is set up
// on, as /disk at their root, with no page cache above it, so that every
// read and write the loop device makes reaches the program.
#ifndef TOLVEX_TESTS_FAULTS_IMAGE_FILE_H
#define TOLVEX_TESTS_FAULTS_IMAGE_FILE_H

#include <fuse.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace image_file {

constexpr char kDisk[] = "/disk";

// The root, a folder, and the image, a file of `image`'s size.
inline int GetAttr(int image, const char* path, struct stat* status) {
  std::memset(status, 0, sizeof *status);
  if (std::strcmp(path, "/") == 0) {
    status->st_mode = S_IFDIR | 0755;
    status->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kDisk) != 0) return -ENOENT;
  struct stat served {};
  if (fstat(image, &served) != 0) return -errno;
  status->st_mode = S_IFREG | 0644;
  status->st_nlink = 1;
  status->st_size = served.st_size;
  return 0;
}

inline int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, kDisk + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

inline int Open(const char* path, fuse_file_info* file) {
  if (std::strcmp(path, kDisk) != 0) return -ENOENT;
  file->direct_io = 1;
  return 0;
}

}  // namespace image_file

#endif  // TOLVEX_TESTS_FAULTS_IMAGE_FILE_H
