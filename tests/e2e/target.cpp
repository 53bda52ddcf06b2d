#include "target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
  return FinishTolvex(&child);
}

bool ProgramUsesLinuxCalls() {
#if defined(TOLVEX_NO_LINUX_CALLS)
  return false;
#else
  return !TargetIsWindows();
#endif
}

std::string WindowsHolder() {
  const std::string program = Program();
  return program.substr(0, program.rfind('/') + 1) + "tests/tolvex_holder.exe";
}

std::string SeamedProgram() {
  const std::string program = Program();
  return program.substr(0, program.rfind('/') + 1) + "tests/tolvex_seamed" +
         (TargetIsWindows() ? ".exe" : "");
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
