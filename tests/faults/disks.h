// The disks people gather pictures on, each made fresh for a case: ext4
// (the kernel's own), exFAT (exfat-fuse), FAT32 (fusefat), NTFS (ntfs-3g),
// each an image on a loop device, all but ext4 mounted through FUSE, and a
// network folder (sshfs to an sshd of
// the case's own on 127.0.0.1, with a key made for it). Each is unmounted,
// and its sshd stopped, at the end of the case. Needs root; a disk whose
// tools are missing gives the reason, and the case skips.
#ifndef TOLVEX_TESTS_FAULTS_DISKS_H
#define TOLVEX_TESTS_FAULTS_DISKS_H

#include <string>
#include <vector>

#include "faults_fixture.h"

// One kind of disk, for a table of cases.
struct DiskKind {
  const char* name;
  bool fat;  // keeps modification times to 2 s, and access times to the day
};
extern const DiskKind kExt4;
extern const DiskKind kExFat;
extern const DiskKind kFat;
extern const DiskKind kNtfs;
extern const DiskKind kSshfs;

inline void PrintTo(const DiskKind& kind, std::ostream* out) { *out << kind.name; }

class OnDisk : public Faults {
 protected:
  void TearDown() override;

  // Mounts a fresh disk of `kind` on the folder `relative` (made if need
  // be). Empty when it is mounted; else why it cannot be, to skip with.
  std::string MountDisk(const DiskKind& kind, const std::string& relative);

 private:
  std::vector<std::string> mounts_;  // unmounted last first
  std::vector<std::string> loops_;
  std::vector<int> sshds_;
};

// The cases whose temp is a fresh disk of the row's kind: skipped with the
// reason where it cannot be mounted.
class TempOnDisk : public OnDisk, public ::testing::WithParamInterface<DiskKind> {
 protected:
  void SetUp() override;
};

// How many of the files two programs write at once into `folder`, each a
// hundred of its own, read back other than written: a file system that
// damages them (fusefat does, with no Tolvex involved) cannot hold two runs
// at once. The files are removed.
int DamagedByTwoWriters(const std::string& folder);

// A modification time as a disk of `kind` keeps it: FAT to 2 s, rounded
// down as fusefat does.
std::int64_t KeptBy(const DiskKind& kind, std::int64_t time);

#endif  // TOLVEX_TESTS_FAULTS_DISKS_H
