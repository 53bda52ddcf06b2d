// Runs the built program as a user would: in a folder of the test's own,
// with stdin closed and the zone set by the test, and gives back everything
// it wrote and its exit status.
#ifndef TOLVEX_TESTS_E2E_E2E_SUPPORT_H
#define TOLVEX_TESTS_E2E_E2E_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "posix_fixture.h"

// The zones the tests run the program in, as POSIX TZ rules.
extern const char kUtc[];
extern const char kBerlin[];

struct RunOptions {
  const char* zone = kUtc;
  long long fileSizeLimit = -1;      // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  long long addressSpaceLimit = -1;  // RLIMIT_AS in bytes; with AddressSanitizer, its largest block
  long long openFileLimit = -1;      // RLIMIT_NOFILE
  std::vector<std::string> under;    // a command the program runs under (strace ...)
  const char* locale = nullptr;      // LC_ALL, which gives Wine its code page
};

// True when `program` is on PATH; a test that needs a missing tool skips.
bool Have(const std::string& program);
// True when the system has the locale `name` (made with localedef).
bool HaveLocale(const char* name);

struct RunResult {
  std::string output;  // all of stdout
  std::string errors;  // all of stderr
  int status = -1;     // the exit status, or -1 when it did not exit
  int signal = 0;      // the signal that ended it, if one did
};

// A running program, for tests that act while it runs.
struct Child {
  int pid = -1;
  int outputFd = -1;
  int errorsFd = -1;
};

Child StartTolvex(const std::string& folder, const std::vector<std::string>& arguments,
                  const RunOptions& options = {});
// Any program, run the same way.
Child StartProgram(const std::string& folder, const std::string& program,
                   const std::vector<std::string>& arguments, const RunOptions& options = {});
// strace, quiet, following children, tracing `trace` on `paths` only (all
// paths when none), with each of `injections` (`read:error=EIO`, ...).
std::vector<std::string> Strace(const std::vector<std::string>& paths, const std::string& trace,
                                const std::vector<std::string>& injections);

// How a copy in the making is kept from its name: as a file with no name
// (Linux's O_TMPFILE), or, where the file system cannot make one, under a
// hidden temporary name. strace refuses the first unnamed file to get the
// second: the program then keeps to temporary names for the rest of the run.
struct Mechanism {
  const char* name;
  std::vector<std::string> paths;  // for strace -P
  std::string trace;
  std::vector<std::string> injections;
};
extern const Mechanism kMechanisms[2];
// The program run under strace as `mechanism` needs, with `more` of
// everything; no strace at all for the unnamed file with nothing more.
std::vector<std::string> Under(const Mechanism& mechanism, const std::vector<std::string>& paths,
                               const std::string& trace,
                               const std::vector<std::string>& injections);
std::string MechanismName(const ::testing::TestParamInfo<Mechanism>& info);
inline void PrintTo(const Mechanism& mechanism, std::ostream* out) { *out << mechanism.name; }

// Sends `signal` to the program and what it runs under, as a terminal does
// to its foreground process group.
void SignalTolvex(const Child& child, int signal);
// Reads the program's output until it holds `text` `count` times, or ends;
// gives what was read.
std::string ReadOutputUntil(Child* child, const std::string& text, int count = 1);
// Waits for the end (killing it after a minute) and gives what remained.
RunResult FinishTolvex(Child* child, std::string outputSoFar = "");

RunResult RunTolvex(const std::string& folder, const std::vector<std::string>& arguments,
                    const RunOptions& options = {});

// True when the program under test (TOLVEX_PROGRAM) is the Windows build,
// tolvex.exe, which runs under Wine.
bool TargetIsWindows();
// A path written with '/' as the program takes and shows it: with '\' on
// Windows.
std::string Shown(const std::string& path);
// A text written with '\n' line ends as it reaches the screen: CR LF on
// Windows.
std::string OnScreen(const std::string& text);

// The Wine prefix the Windows program runs in.
std::string WinePrefix();
// The holder program the Windows build makes beside its tests.
std::string WindowsHolder();

// The texts the program writes, with '\n' line ends.
std::string Banner();
std::string Help();
std::string Pause();
std::string DestinationReport(const std::string& path);
std::string Counted(int copies);  // the empty line and the closing count
// Each text as a line of its own.
std::string Lines(const std::vector<std::string>& lines);

// `size` bytes of seeded, picture-like noise.
std::string Picture(std::size_t size, unsigned seed);

// The names in `folder` in the order the program's listing gives them: the
// order of readdir on POSIX; on Windows (NTFS, and Wine) by name, compared
// in upper case.
std::vector<std::string> ListingOrder(const std::string& folder);

// Each name in `folder`, in the listing's order, turned into the lines
// `linesFor` gives for it.
std::string InListingOrder(const std::string& folder,
                           const std::map<std::string, std::string>& linesFor);

// Whether a run has opened the copy since it was made, to see whether its
// name was taken. Wine reads the first bytes of a file it opens, which moves
// the file's access time.
enum class Since { kMade, kProbed };

// Checks that `path` is a copy holding `content`, last accessed and last
// modified at `mtime` to the second.
void ExpectCopy(const std::string& path, const std::string& content, std::int64_t mtime,
                Since since = Since::kMade);

// The fixture of the end-to-end and fault tests: a fresh folder holding the
// source folder a/ and the destination folder temp/, and the program run on
// them as `tolvex a/ temp` (with '\\' on Windows).
class TolvexTest : public TempDirTest {
 protected:
  void SetUp() override;
  RunResult Run(const RunOptions& options = {}) const;
};

// The two lines of a copy of a/`source` to temp/`copy`, as the program
// shows them.
std::string Copied(const std::string& source, const std::string& copy);
// The empty line and the line of a picture that is there already.
std::string Skipped();

#endif  // TOLVEX_TESTS_E2E_E2E_SUPPORT_H
