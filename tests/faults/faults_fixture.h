// The fault campaign's fixture: pictures a/PIC000.JPG ... of seeded content,
// modified seven seconds apart from 2001-03-05 07:08:09 UTC, and what every
// case checks after a fault: that the copies under time-stamp names are
// whole, that nothing else stands in temp, and that the next run copies
// every picture whole. The figures count only what was seen to happen.
#ifndef TOLVEX_TESTS_FAULTS_FAULTS_FIXTURE_H
#define TOLVEX_TESTS_FAULTS_FAULTS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "campaign.h"
#include "e2e_support.h"

using Names = std::vector<std::string>;

// The first picture's modification time; picture `index` is 7 s later each.
extern const std::int64_t kFirst;

// The copy's name of picture `index`, in a run in UTC.
std::string PictureStamp(int index);
// Which of the first `pictures` has its copy named `name`; -1 when none.
int StampedIndex(const std::string& name, int pictures);

// Skips a case that takes strace, which cannot follow the Windows program's
// system calls through Wine, or that is missing. (Macros: a skip must
// return from the test itself.)
#define NEED_STRACE()                                                        \
  do {                                                                       \
    if (TargetIsWindows()) GTEST_SKIP() << "strace cannot see through Wine"; \
    if (!Have("strace")) GTEST_SKIP() << "strace is not installed";          \
  } while (false)

// Skips a case whose fault is injected into one of Linux's own calls, which
// the Windows program and the build without them never make.
#define NEED_LINUX_CALLS(calls)                                                   \
  do {                                                                            \
    if (!ProgramUsesLinuxCalls())                                                 \
      GTEST_SKIP() << "this program makes no " << calls                           \
                   << " call (the Windows program, or TOLVEX_LINUX_CALLS=OFF)";   \
  } while (false)

// Skips a case whose fixture only POSIX has.
#define POSIX_ONLY(fixture) \
  if (TargetIsWindows()) GTEST_SKIP() << fixture << " is a POSIX fixture"

class Faults : public TolvexTest {
 protected:
  void TearDown() override;

  // Makes a/PIC000.JPG ... with `sizes[i]` bytes each; gives the names.
  Names Pictures(const std::vector<std::size_t>& sizes);

  // The index of a picture made by Pictures().
  static int IndexOf(const std::string& name);

  // The two lines of the copy of a picture made by Pictures().
  static std::string CopiedPicture(const std::string& name);

  // Every copy under a time-stamp name in temp is whole, with its source's
  // time; gives how many there are.
  int ExpectOnlyWholeCopies(const std::vector<std::size_t>& sizes);

  // After the last run: every picture has its whole copy.
  void ExpectEveryPictureCopied(const std::vector<std::size_t>& sizes);

  // The names in temp that no time stamp explains.
  Names Strays(std::size_t pictures) const;

  // Mounts a tmpfs of `size` on `relative`; false where mounting is not
  // allowed.
  bool MountSmallDisk(const std::string& relative, const std::string& size);

  // The program run under strace with these paths, trace and injections
  // (and `mechanism`'s, when given), logging what it traced.
  RunOptions UnderStrace(const std::vector<std::string>& paths, const std::string& trace,
                         const std::vector<std::string>& injections) const;
  RunOptions CopyingAs(const Mechanism& mechanism, const std::vector<std::string>& paths = {},
                       const std::string& trace = "",
                       const std::vector<std::string>& injections = {}) const;

  // How many faults strace injected into calls of `call` in the last run
  // under UnderStrace or CopyingAs; they count in the campaign's figures.
  int Injected(const std::string& call) const;

  std::string mounted_;
};

// The expected transcript of a run that copies `order` in listing order
// until the one at `failing`, which meets the destination report, with the
// system's words `reason` for it.
std::string CopiedUntilFull(const Names& order, std::size_t failing, const std::string& reason);

// The system's words for a full disk, and for an error of the disk, as the
// program under test gives them.
std::string DiskFull();
std::string DiskError();

// Names a case of a table crossed with the two ways of making a copy.
template <typename Row>
std::string MechanismAndRow(const ::testing::TestParamInfo<std::tuple<Mechanism, Row>>& param) {
  return std::string(std::get<1>(param.param).name) + "_" + std::get<0>(param.param).name;
}

#endif  // TOLVEX_TESTS_FAULTS_FAULTS_FIXTURE_H
