// Faults swept, not picked: the test build's seam makes one service of the
// platform layer fail at its Nth call, for every N in turn, until a run
// passes through without meeting the fault. The run is a small mixed one:
// pictures of 40 KB to 2 MB, three of the same second, and two pictures
// copied already, one under a numbered name. After each faulted run: every
// time-stamp name holds a whole picture of its second, with its time; no
// temporary stays; status 0
// only with every picture in the destination; the last line before the
// pause is true (a count of the copies this run made, or a report and
// status 1); and a rerun completes the set. Then the same with the Nth
// call and every one after it failing, as a disk that is gone stays gone.
// Natively, and the Windows layer under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "faults_fixture.h"

namespace {

struct SweptPicture {
  const char* name;
  std::size_t size;
  int second;  // seconds after kFirst
};

// The mixed run: PIC003, PIC004 and PIC006 share a second, and PIC004 is
// in the destination already under that second's first number, past the
// free first name; PIC005 is there already under its own name.
const SweptPicture kSwept[] = {
    {"PIC000.JPG", 40000, 0},  {"PIC001.JPG", 300000, 7},  {"PIC002.JPG", 2000000, 14},
    {"PIC003.JPG", 60000, 21}, {"PIC004.JPG", 70000, 21}, {"PIC005.JPG", 50000, 28},
    {"PIC006.JPG", 80000, 21},
};
struct CopiedAlready {
  std::size_t picture;
  const char* number;  // what stands between the stamp and ".jpg"
};
const CopiedAlready kCopiedAlready[] = {{5, ""}, {4, "-1"}};

struct SweptService {
  const char* name;
  const char* fault;  // the service, and the status it fails with
};

inline void PrintTo(const SweptService& service, std::ostream* out) { *out << service.name; }

// name, the service and its status
const SweptService kSweptServices[] = {
    {"ListFirstFails", "ListFirst %d failed"},
    {"ListFirstFindsNoHandle", "ListFirst %d nohandles"},
    {"ListNextFails", "ListNext %d failed"},
    {"LocalFieldsFail", "LocalFields %d"},
    {"OpenForReadingFails", "OpenForReading %d failed"},
    {"OpenForReadingFindsNoHandle", "OpenForReading %d nohandles"},
    {"LookUpNameFails", "LookUpName %d failed"},
    {"OpenNewCopyFails", "OpenNewCopy %d failed"},
    {"OpenNewCopyFindsNoHandle", "OpenNewCopy %d nohandles"},
    {"SyncNewCopiesFails", "SyncNewCopies %d failed"},
    {"ReadBackCopyFails", "ReadBackCopies %d failed"},
    {"NameNewCopyFails", "NameNewCopy %d failed"},
    {"NameNewCopyFindsTheNameTaken", "NameNewCopy %d exists"},
    {"StartHelperThreadFails", "StartHelperThread %d"},
    {"SyncFolderFails", "SyncFolder %d failed"},
    {"SetFileTimesFails", "SetFileTimes %d failed"},
    {"MendFileTimesFails", "MendFileTimes %d failed"},
    {"SyncFoundFilesFails", "SyncFoundFiles %d failed"},
    {"WriteToCopyFails", "WriteToCopy %d failed"},
    {"WriteToCopyFindsItTooLarge", "WriteToCopy %d toolarge"},
    {"AStopAskedAtEachLook", "StopAsked %d"},
    {"StateOfOpenFileFails", "StateOfOpenFile %d failed"},
    {"StillUnderNameFindsAnotherFile", "StillUnderName %d exists"},
    {"ReadBackCopyCannotVerify", "ReadBackCopies %d unverifiable"},
    // No failure: the copy read back is damaged on its disk.
    {"ReadBackCopyGivesOtherBytes", "ReadBackCopies %d damaged"},
};

// The rows whose fault can stay: all of them. A name that stays taken
// while nothing bears it is no disk's that platform.h knows, yet the run
// must end there too, with the copy unnamed.
std::vector<SweptService> StayingFaults() {
  return std::vector<SweptService>(std::begin(kSweptServices), std::end(kSweptServices));
}

// No run meets a service this often: a sweep that gets here never ends.
constexpr int kMostCalls = 200;

class EveryCall : public Faults, public ::testing::WithParamInterface<SweptService> {
 protected:
  void SetUp() override {
    Faults::SetUp();
    for (const SweptPicture& picture : kSwept) {
      MakeFile(std::string("a/") + picture.name, Content(picture), kFirst + picture.second);
    }
  }

  static std::string Content(const SweptPicture& picture) {
    return Picture(picture.size, static_cast<unsigned>(picture.size));
  }

  // The destination as the sweep starts each run: the pictures copied.
  void Reset() {
    EmptyFolder(Path("temp"));
    for (const CopiedAlready& already : kCopiedAlready) {
      const SweptPicture& copied = kSwept[already.picture];
      MakeFile("temp/" + StampOf(kFirst + copied.second) + already.number + ".jpg",
               Content(copied), kFirst + copied.second);
    }
  }

  // What temp holds: how many names, each checked, and the pictures
  // (indexes) whose whole copies they are.
  struct Held {
    int names = 0;
    std::set<std::size_t> pictures;
  };

  // Whether `name` is a copy's name of the second `stamp`: the stamp, or
  // the stamp with a copy number.
  static bool NameOfSecond(const std::string& name, const std::string& stamp) {
    if (name.size() < stamp.size() + 4 || name.compare(0, stamp.size(), stamp) != 0 ||
        name.compare(name.size() - 4, 4, ".jpg") != 0) {
      return false;
    }
    const std::string number = name.substr(stamp.size(), name.size() - stamp.size() - 4);
    return number.empty() || (number.size() > 1 && number[0] == '-' &&
                              number.find_first_not_of("0123456789", 1) == std::string::npos);
  }

  Held WholeCopies(bool timesKept) {
    Held held;
    for (const std::string& name : FolderNames(Path("temp"))) {
      const std::string path = Path("temp/" + name);
      bool found = false;
      for (std::size_t i = 0; i < std::size(kSwept) && !found; ++i) {
        if (NameOfSecond(name, StampOf(kFirst + kSwept[i].second)) &&
            ReadAll(path) == Content(kSwept[i])) {
          found = true;
          held.pictures.insert(i);
          ++gFigures.picturesChecked;
          if (timesKept) {
            EXPECT_EQ(TimesOf(path).modificationSeconds, kFirst + kSwept[i].second) << path;
          }
        }
      }
      EXPECT_TRUE(found) << name << " holds no whole picture of its second";
      ++held.names;
    }
    return held;
  }

  // The sweep: the service fails at its Nth call (and, `onward`, at every
  // one after it), for N = 1, 2, ... until a run passes through without
  // meeting it.
  void Sweep(bool onward);
};

void EveryCall::Sweep(bool onward) {
  const std::string seamed = SeamedProgram();
  if (!Exists(seamed)) GTEST_SKIP() << seamed << ", the test build with the fault seam, is missing";
  const bool timesKept = std::string(GetParam().fault).rfind("SetFileTimes", 0) != 0;
  std::string spelling = GetParam().fault;
  if (onward) spelling.insert(spelling.find("%d") + 2, "+");
  int met = 0;
  for (int call = 1;; ++call) {
    ASSERT_LE(call, kMostCalls) << "the run never passes through";
    Reset();
    std::remove(Path("fault-met").c_str());
    char fault[64];
    std::snprintf(fault, sizeof fault, spelling.c_str(), call);
    RunOptions options;
    options.program = seamed;
    options.environment = {std::string("TOLVEX_FAULT=") + fault, "TOLVEX_FAULT_MET=fault-met"};

    const RunResult result = Run(options);

    const bool injected = Exists(Path("fault-met"));
    SCOPED_TRACE(std::string(fault) + (injected ? "" : " (not met)") + ", status " +
                 std::to_string(result.status) + ", signal " + std::to_string(result.signal) +
                 "\n" + result.output + result.errors);
    const Held held = WholeCopies(timesKept);
    const bool complete = held.pictures.size() == std::size(kSwept);
    EXPECT_TRUE(result.status != 0 || complete) << "status 0 with a picture left behind";
    // The last lines before the pause: the count of this run's copies (with
    // status 2, followed by the report of the pictures it left behind, none
    // of them in the destination), or a report that ends the run with
    // status 1.
    const std::string pause = OnScreen(Pause());
    ASSERT_GE(result.output.size(), pause.size());
    std::string body = result.output.substr(0, result.output.size() - pause.size());
    EXPECT_EQ(result.output.substr(body.size()), pause);
    const int made = held.names - static_cast<int>(std::size(kCopiedAlready));
    const std::string count = OnScreen(Counted(made));
    const std::string::size_type countAt = body.rfind(count);
    if (result.status == 2 && countAt != std::string::npos) {
      const std::string behind = body.substr(countAt + count.size());
      const std::string advice =
          OnScreen(Lines({"", "Not every file was copied!!! Copy them by hand, or run it again.", ""}));
      EXPECT_TRUE(behind.find(" left behind:") != std::string::npos &&
                  behind.size() >= advice.size() &&
                  behind.compare(behind.size() - advice.size(), advice.size(), advice) == 0)
          << "status 2 without the report of what was left behind";
      // Every picture not in the destination is named; one named may be
      // there only from before the run.
      for (std::size_t i = 0; i < std::size(kSwept); ++i) {
        const bool named =
            behind.find(Shown(std::string("a/") + kSwept[i].name)) != std::string::npos;
        const bool before = std::any_of(std::begin(kCopiedAlready), std::end(kCopiedAlready),
                                        [&](const CopiedAlready& c) { return c.picture == i; });
        if (held.pictures.count(i) == 0) {
          EXPECT_TRUE(named) << kSwept[i].name << " was left behind unnamed";
        } else if (!before) {
          EXPECT_FALSE(named) << kSwept[i].name << " was copied, yet named as left behind";
        }
      }
      body.resize(countAt + count.size());
    }
    const bool counted = body.size() >= count.size() &&
                         body.compare(body.size() - count.size(), count.size(), count) == 0;
    if (!counted) {
      EXPECT_EQ(body.find(kCountEnd), std::string::npos)
          << "a count that is not the copies made";
      EXPECT_EQ(result.status, 1) << "a run that ends with a report";
    }
    if (!injected) {
      EXPECT_GT(met, 0) << "the run never met the fault";
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(complete);
      break;
    }
    // A flush that failed leaves every file in place, so only the report
    // tells that they may not be on stable storage.
    if (std::string(GetParam().fault).rfind("Sync", 0) == 0) {
      EXPECT_EQ(result.status, 1) << "a flush failed, and the run ended without its report";
    }
    ++met;
    ++gFigures.faultsInjected;
    // The rerun, without the seam's fault, completes the set.
    const RunResult rerun = Run();
    EXPECT_EQ(rerun.status, 0) << rerun.output << rerun.errors;
    EXPECT_EQ(WholeCopies(timesKept).pictures.size(), std::size(kSwept))
        << rerun.output << rerun.errors;
    if (HasFailure()) break;  // one call's failures are enough to read
  }
}

TEST_P(EveryCall, FailedInTurnLeavesOnlyWholeCopiesAndTellsTheTruth) { Sweep(false); }

INSTANTIATE_TEST_SUITE_P(Sweep, EveryCall, ::testing::ValuesIn(kSweptServices),
                         ParamName<SweptService>);

class EveryCallOnward : public EveryCall {};

TEST_P(EveryCallOnward, FailingFromThenOnLeavesOnlyWholeCopiesAndTellsTheTruth) { Sweep(true); }

INSTANTIATE_TEST_SUITE_P(StaysGone, EveryCallOnward, ::testing::ValuesIn(StayingFaults()),
                         ParamName<SweptService>);

// The services whose failures are swept by a case of their own, with what
// holds of them: a console line refused is lost alone
// (console_faults_test.cpp), and so is a progress drawing
// (TerminalProgress.ARefusedProgressIsLostAlone); a closing pause whose
// read fails ends (ClosingPause.AnInputThatCannotBeReadEndsTheWait).
const char* const kSweptElsewhere[] = {"WriteConsoleLine", "WriteProgressText", "WaitForLine"};

// Every service the seam can fail, the Windows layer's included, is swept:
// a service given its place in the seam without a row here fails.
TEST_F(Faults, TheSweepCoversEveryServiceTheSeamCanFail) {
  const std::string seamed = SeamedProgram();
  if (!Exists(seamed)) GTEST_SKIP() << seamed << ", the test build with the fault seam, is missing";
  RunOptions options;
  options.program = seamed;
  options.environment = {"TOLVEX_SEAM_SERVICES=services.txt"};

  const RunResult result = Run(options);

  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream services(ReadAll(Path("services.txt")));
  int count = 0;
  for (std::string service; std::getline(services, service); ++count) {
    if (!service.empty() && service.back() == '\r') service.pop_back();  // Windows' text mode
    bool swept = std::any_of(std::begin(kSweptElsewhere), std::end(kSweptElsewhere),
                             [&](const char* name) { return service == name; });
    for (const SweptService& row : kSweptServices) {
      swept = swept || std::string(row.fault).rfind(service + " ", 0) == 0;
    }
    EXPECT_TRUE(swept) << service << " is in the seam but never swept";
  }
  EXPECT_GT(count, 0) << "the seam listed no service";
}

}  // namespace
