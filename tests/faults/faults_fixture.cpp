/*
 * Sets up and checks what the fault tests share. Pictures() derives each picture's bytes, name and
 * modification time from its index alone, so the checks can rebuild the expected copy from the
 * index and the same list of sizes, with nothing stored in between. Runs made through UnderStrace
 * or CopyingAs write one log, which Injected reads back. The tallies in gFigures build up across
 * tests and are printed once at the end.
 */
#include "faults_fixture.h"

#include <sys/mount.h>

#include <cstdio>

Figures gFigures;

namespace {

class PrintFigures : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf(
        "Fault campaign: %d faults injected, %d kills survived, %d power cuts, "
        "%d bad inputs tried, %d pictures checked for a whole copy\n",
        gFigures.faultsInjected, gFigures.killsSurvived, gFigures.powerCuts,
        gFigures.badInputsTried, gFigures.picturesChecked);
  }
};
// The variable exists for its initializer, which registers the environment before main runs;
// GoogleTest then owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kFigures =
    ::testing::AddGlobalTestEnvironment(new PrintFigures);

}  // namespace

const std::int64_t kFirst = UtcTime(2001, 3, 5, 7, 8, 9);

// Index 2 is 14 seconds after kFirst, so its stamp is for 07:08:23; the spacing gives each index a
// different name.
std::string PictureStamp(int index) { return StampOf(kFirst + index * 7) + ".jpg"; }

int StampedIndex(const std::string& name, int pictures) {
  for (int i = 0; i < pictures; ++i) {
    if (name == PictureStamp(i)) return i;
  }
  return -1;
}

void Faults::TearDown() {
  // MNT_DETACH takes the mount out of the tree even while something still holds it open.
  if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
  TolvexTest::TearDown();
}

Names Faults::Pictures(const std::vector<std::size_t>& sizes) {
  Names names;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    char name[32];
    // IndexOf and CopiedUntilFull read exactly three digits at offset 3, so indexes must stay
    // below 1000.
    std::snprintf(name, sizeof name, "PIC%03zu.JPG", i);
    MakeFile(std::string("a/") + name, Picture(sizes[i], static_cast<unsigned>(i)),
             kFirst + static_cast<std::int64_t>(i) * 7);
    names.push_back(name);
  }
  return names;
}

// "PIC007.JPG" gives "007", which stoi reads as decimal 7.
int Faults::IndexOf(const std::string& name) { return std::stoi(name.substr(3, 3)); }

std::string Faults::CopiedPicture(const std::string& name) {
  return Copied(name, PictureStamp(IndexOf(name)));
}

int Faults::ExpectOnlyWholeCopies(const std::vector<std::size_t>& sizes) {
  int copies = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string copy = Path("temp/" + PictureStamp(static_cast<int>(i)));
    // A missing copy is no failure here, since a faulted run may stop early; callers judge the
    // returned count.
    if (!Exists(copy)) continue;
    ++copies;
    // Comparing into a bool keeps a failure from printing both pictures' bytes.
    const bool whole = ReadAll(copy) == Picture(sizes[i], static_cast<unsigned>(i));
    EXPECT_TRUE(whole) << copy << " is not whole";
    EXPECT_EQ(TimesOf(copy).modificationSeconds, kFirst + static_cast<std::int64_t>(i) * 7);
  }
  return copies;
}

void Faults::ExpectEveryPictureCopied(const std::vector<std::size_t>& sizes) {
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string copy = Path("temp/" + PictureStamp(static_cast<int>(i)));
    ++gFigures.picturesChecked;
    if (!Exists(copy) || ReadAll(copy) != Picture(sizes[i], static_cast<unsigned>(i))) {
      ADD_FAILURE() << "picture " << i << " has no whole copy";
    }
  }
}

Names Faults::Strays(std::size_t pictures) const {
  Names strays;
  for (const std::string& name : FolderNames(Path("temp"))) {
    bool stamp = false;
    for (std::size_t i = 0; i < pictures; ++i)
      stamp = stamp || name == PictureStamp(static_cast<int>(i));
    if (!stamp) strays.push_back(name);
  }
  return strays;
}

bool Faults::MountSmallDisk(const std::string& relative, const std::string& size) {
  if (mount("tmpfs", Path(relative).c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
    return false;
  }
  // Set only once the mount succeeds, so TearDown never unmounts a path that was not mounted here.
  mounted_ = Path(relative);
  return true;
}

RunOptions Faults::UnderStrace(const std::vector<std::string>& paths, const std::string& trace,
                               const std::vector<std::string>& injections) const {
  RunOptions options;
  options.under = Strace(paths, trace, injections, Path("strace.log"));
  return options;
}

RunOptions Faults::CopyingAs(const Mechanism& mechanism, const std::vector<std::string>& paths,
                             const std::string& trace,
                             const std::vector<std::string>& injections) const {
  RunOptions options;
  options.under = Under(mechanism, paths, trace, injections, Path("strace.log"));
  return options;
}

int Faults::Injected(const std::string& call) const {
  const int injected = InjectedIn(Path("strace.log"), call);
  // Each call adds to the total again, so ask once per run and system call.
  gFigures.faultsInjected += injected;
  return injected;
}

std::string DiskFull() { return Reason("No space left on device", "Disk full."); }

// Wine gives an error of the disk as one of a drive not ready.
std::string DiskError() { return Reason("Input/output error", "Not ready."); }

// `failing` must be a valid index into `order`. With 2, two pictures get their lines, then the
// third gets its own followed by the report, and no count line comes before the pause.
std::string CopiedUntilFull(const Names& order, std::size_t failing, const std::string& reason) {
  const auto stamp = [&](std::size_t i) {
    return "temp/" + PictureStamp(std::stoi(order[i].substr(3, 3)));
  };
  std::string text = Banner();
  for (std::size_t i = 0; i < failing; ++i) {
    text += ReadingWriting("a/" + order[i], stamp(i));
  }
  return OnScreen(text + ReadingWriting("a/" + order[failing], stamp(failing)) +
                  DestinationReport(stamp(failing), reason) + Pause());
}
