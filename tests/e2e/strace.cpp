#include "strace.h"

#include <fstream>

#include "target.h"

std::vector<std::string> Strace(const std::vector<std::string>& paths, const std::string& trace,
                                const std::vector<std::string>& injections,
                                const std::string& log) {
  std::vector<std::string> command = {"strace", "-f", "-qq", "-o", log.empty() ? "/dev/null" : log};
  for (const std::string& path : paths) {
    command.push_back("-P");
    command.push_back(path);
  }
  command.push_back("-e");
  command.push_back("trace=" + trace);
  for (const std::string& injection : injections) {
    command.push_back("-e");
    command.push_back("inject=" + injection);
  }
  return command;
}

namespace {

// The calls of `call` that `log` shows ("1234  syncfs(3) = -1 EIO
// (Input/output error) (INJECTED)") whose result holds `mark`. A call that
// another thread's line interrupts ends in a line of its own ("<... syncfs
// resumed>) = ..."), which holds its result.
int LinesOf(const std::string& log, const std::string& call, const std::string& mark) {
  std::ifstream in(log);
  int found = 0;
  for (std::string line; std::getline(in, line);) {
    const std::string::size_type name = line.find_first_not_of("0123456789 ");
    if (name == std::string::npos) continue;
    const bool starts = line.compare(name, call.size() + 1, call + "(") == 0;
    const bool resumes = line.compare(name, call.size() + 13, "<... " + call + " resumed>") == 0;
    const bool unfinished = line.find("<unfinished ...>") != std::string::npos;
    if (mark.empty()
            ? starts
            : ((starts && !unfinished) || resumes) && line.find(mark) != std::string::npos) {
      ++found;
    }
  }
  return found;
}

}  // namespace

int InjectedIn(const std::string& log, const std::string& call) {
  return LinesOf(log, call, "(INJECTED)");
}

int CalledIn(const std::string& log, const std::string& call) { return LinesOf(log, call, ""); }

const Mechanism kMechanisms[2] = {
    {"UnnamedFile", {}, "", {}},
    // The run's first open of temp/ lists it for what runs that died left
    // there, its second for the names of copies there; its third makes the
    // first copy with no name.
    {"TemporaryName", {"temp/"}, "openat", {"openat:error=EOPNOTSUPP:when=3"}},
};

std::vector<std::string> Under(const Mechanism& mechanism, const std::vector<std::string>& paths,
                               const std::string& trace, const std::vector<std::string>& injections,
                               const std::string& log) {
  // The build without Linux's own calls makes no file with no name: it
  // takes temporary names anyway, and there is no such file to refuse.
  const bool refuse = TargetIsWindows() || ProgramUsesLinuxCalls();
  std::vector<std::string> allPaths = refuse ? mechanism.paths : std::vector<std::string>{};
  allPaths.insert(allPaths.end(), paths.begin(), paths.end());
  std::string allTrace = refuse ? mechanism.trace : "";
  if (!trace.empty()) allTrace += (allTrace.empty() ? "" : ",") + trace;
  std::vector<std::string> allInjections =
      refuse ? mechanism.injections : std::vector<std::string>{};
  allInjections.insert(allInjections.end(), injections.begin(), injections.end());
  if (allTrace.empty()) return {};
  return Strace(allPaths, allTrace, allInjections, log);
}
