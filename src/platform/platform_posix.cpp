// The platform services on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/mount_info.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/text.h"

// Linux's own calls (files with no name, renames that refuse to replace,
// the flush of a whole file system, write-back of a range, /proc/self/fd,
// the FUSE, vfat and tmpfs magic of statfs, direct reads that statx vouches
// for and several of them at the disk at once, cachestat, the mounts'
// sources), each with its portable fallback
// beside it, the one macOS and the BSDs take. A build without them
// (TOLVEX_NO_LINUX_CALLS) takes those fallbacks on Linux too, so that the
// tests run them.
#if defined(__linux__) && !defined(TOLVEX_NO_LINUX_CALLS)
#define TOLVEX_LINUX_CALLS 1
#include <sys/syscall.h>
#include <sys/sysmacros.h>
// The ring of read requests that reads copies back several at once,
// where the system's headers have it.
#if __has_include(<linux/io_uring.h>) && defined(__NR_io_uring_setup) && \
    defined(__NR_io_uring_enter)
#include <linux/io_uring.h>
#define TOLVEX_IO_RING 1
#endif
#endif
// What a file system is (Linux's magic; the name the BSDs and macOS give).
#if defined(__linux__)
#include <sys/statfs.h>
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__)
#include <sys/mount.h>
#endif

namespace tolvex {

const char kDirSeparator = '/';

struct Listing {
  DIR* dir = nullptr;
  std::string names;  // the pattern, folded as the names are
  bool timesToo = true;
  bool cardClock = false;     // a FAT card read through Linux's vfat driver,
  long long cardOffset = 0;   // which gave its times this offset
};

#if defined(TOLVEX_SEAM)
// In the test build, the fault seam (tests/seam/) may make every file
// system one that can neither rename without replacing nor link, so that
// copies are named by a claim on any disk. The shipped program has no seam.
bool SeamNamesByClaims();
#endif

// Each service in a part of its own, in this order: each part uses only
// what the ones before it give.
#include "platform/posix/internal.h"
#include "platform/posix/listing.inc"
#include "platform/posix/files.inc"
#include "platform/posix/names.inc"
#include "platform/posix/claims.inc"
#include "platform/posix/making.inc"
#include "platform/posix/durable.inc"
#include "platform/posix/console.inc"
#include "platform/posix/threads.inc"

}  // namespace tolvex
