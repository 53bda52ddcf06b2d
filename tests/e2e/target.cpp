#include "target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "posix_fixture.h"

namespace {

std::string Program() {
  const char* program = std::getenv("TOLVEX_PROGRAM");
  if (program == nullptr) {
    ADD_FAILURE() << "TOLVEX_PROGRAM names no program to test";
    return "tolvex";
  }
  if (program[0] == '/') return program;
  char here[4096];
  return std::string(getcwd(here, sizeof here) != nullptr ? here : ".") + "/" + program;
}

}  // namespace

bool TargetIsWindows() {
  const std::string program = Program();
  return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

Child StartTolvex(const std::string& folder, const std::vector<std::string>& arguments,
                  const RunOptions& options) {
  const std::string program = options.program.empty() ? Program() : options.program;
  if (!TargetIsWindows()) return StartProgram(folder, program, arguments, options);
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return StartProgram(folder, "wine", all, options);
}

RunResult RunTolvex(const std::string& folder, const std::vector<std::string>& arguments,
                    const RunOptions& options) {
  Child child = StartTolvex(folder, arguments, options);
  RunResult result = FinishTolvex(&child);
  // The program's first act is its banner, so a run that wrote nothing at
  // all and ended with 1 never reached the program: Wine's loader gives up
  // so (exit 1) when it cannot reach its server in time, which a machine
  // busy with eight cases at once has made it do now and then. Such a
  // start is tried again, a few times, and logged; the program's own
  // results are never retried.
  const bool outputPiped = options.outputTo < 0 && options.outputFile.empty();
  for (int retry = 1; retry <= 3 && TargetIsWindows() && outputPiped && result.status == 1 &&
                      result.signal == 0 && result.output.empty();
       ++retry) {
    std::fprintf(stderr, "Wine did not start %s (status 1, no output; it said \"%s\"): try %d\n",
                 (options.program.empty() ? Program() : options.program).c_str(),
                 result.errors.c_str(), retry + 1);
    child = StartTolvex(folder, arguments, options);
    result = FinishTolvex(&child);
  }
  return result;
}

bool ProgramUsesLinuxCalls() {
#if defined(TOLVEX_NO_LINUX_CALLS)
  return false;
#else
  return !TargetIsWindows();
#endif
}

namespace {

// A program the build makes beside its tests: beside the program under
// test when that is one of the tests' own (the Windows test build, which
// the Wine suite runs), else in the tests/ folder beside it.
std::string BesideTheTests(const std::string& name) {
  const std::string program = Program();
  const std::string folder = program.substr(0, program.rfind('/') + 1);
  return Exists(folder + name) ? folder + name : folder + "tests/" + name;
}

}  // namespace

std::string WindowsHolder() { return BesideTheTests("tolvex_holder.exe"); }

std::string CardProgram() {
  // Beside the program under test, of its build; beside the Windows test
  // build (which the Wine suite runs) its card program's own test build.
  const std::string program = Program();
  const std::string extension = TargetIsWindows() ? ".exe" : "";
  const std::string beside = program.substr(0, program.rfind('/') + 1) + "tolvex-card" + extension;
  return Exists(beside) ? beside : BesideTheTests("tolvex-card_seamed" + extension);
}

std::string SeamedCardProgram() {
  return BesideTheTests(std::string("tolvex-card_seamed") + (TargetIsWindows() ? ".exe" : ""));
}

std::string SeamedProgram() {
  return BesideTheTests(std::string("tolvex_seamed") + (TargetIsWindows() ? ".exe" : ""));
}

std::string WinePrefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr) return prefix;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.wine";
}

std::string Shown(const std::string& path) {
  std::string shown = path;
  if (TargetIsWindows()) std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

std::string OnScreen(const std::string& text) {
  if (!TargetIsWindows()) return text;
  std::string screen;
  for (const char c : text) {
    if (c == '\n') screen += '\r';
    screen += c;
  }
  return screen;
}

std::vector<std::string> ListingOrder(const std::string& folder) {
  std::vector<std::string> names = FolderNames(folder);
  if (TargetIsWindows()) {
    const auto upper = [](std::string name) {
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return name;
    };
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
  }
  return names;
}
