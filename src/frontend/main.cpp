// tolvex SOURCE DEST [EXT]: copies a camera's pictures into one folder, each
// named after its modification time.
#include <string>
#include <vector>

#include "frontend/frontend.h"

int main(int argc, char** argv) {
  PrintBanner();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  RunSettings settings;
  int status = 0;
  if (MakeRunSettings(arguments, &settings)) {
    status = RunCopy(settings);
  } else {
    PrintHelp();
  }
  PauseBeforeExit();
  return status;
}
