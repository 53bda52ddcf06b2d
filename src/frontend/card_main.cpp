// tolvex-card CARD DEST: copies every picture and video of a camera's card
// into one folder, each named after its modification time, and says whether
// the card may be formatted.
#include "frontend/frontend.h"

int main(int argc, char** argv) {
  // The help text, shown for a wrong number of arguments, ends with 1:
  // nothing was copied, and a script that formats a card on 0 must not.
  return tolvex::ServeProgram(argc, argv, tolvex::RunTolvexCard, tolvex::PrintCardHelp,
                              tolvex::kCutShort);
}
