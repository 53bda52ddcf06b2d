// tolvex SOURCE DEST [EXT]: copies a camera's pictures into one folder, each
// named after its modification time.
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/frontend.h"

using namespace tolvex;  // NOLINT(google-build-using-namespace)

int main(int argc, char** argv) {
  // Each line reaches the console in one write: std::endl flushes it whole.
  // (Windows leaves stdout unbuffered otherwise, a write for every byte.)
  (void)std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  BeginConsoleOutput();
  PrintBanner();
  const std::vector<std::string> arguments = ProgramArguments(argc, argv);
  RunSettings settings;
  int status = 0;
  if (MakeRunSettings(arguments, &settings)) {
    // A stop asked for during the run ends it cleanly; one at the closing
    // pause ends the program with the run's status.
    CatchStops();
    status = RunCopy(settings);
    ReleaseStops(status);
  } else {
    PrintHelp();
  }
  PauseBeforeExit();
  EndConsoleOutput();
  return status;
}
