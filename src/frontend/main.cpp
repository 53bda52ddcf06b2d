// tolvex SOURCE DEST [EXT]: copies a camera's pictures into one folder, each
// named after its modification time.
#include "frontend/frontend.h"

int main(int argc, char** argv) {
  // The help text, shown for a wrong number of arguments, ends with 0.
  return tolvex::ServeProgram(argc, argv, tolvex::RunTolvex, tolvex::PrintHelp, 0);
}
