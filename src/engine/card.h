// The copy of a whole card (tolvex-card): its picture folders found, and in
// each every kind of file it holds, each (folder, extension) copied by a
// run of its own exactly as `tolvex FOLDER DESTINATION EXT` copies it, in
// one process; then one verdict that says whether the card may be
// formatted.
#ifndef TOLVEX_ENGINE_CARD_H
#define TOLVEX_ENGINE_CARD_H

#include <string>

namespace tolvex {

// What a card's copy works on, as the command line gave it.
struct CardSettings {
  std::string card;            // ends in kDirSeparator
  std::string destinationDir;  // ends in kDirSeparator
};

// Copies the card: its picture folders are every folder below its DCIM
// folder, at any depth, and DCIM itself; or the card itself where it has no
// DCIM (a Mavica's floppy), or, where `card` is itself named DCIM, the
// folders below it. Each extension is spelled one way, lower case,
// whichever case the files have (they are matched ignoring it), so that
// every run and every card names its copies alike, as tolvex does by
// default. Files it cannot copy by an extension are left behind and
// named; files outside the picture folders are named as not copied, a
// card's own hidden files and folders of the systems aside. Writes every
// run's lines, then its verdict. Returns the exit status: the worst of its
// runs (1 over 2 over 0, a run that ends with 1 ending the card's copy
// there); 1 as well where the card is not there, cannot be read, or holds
// no file in its picture folders.
int CopyCard(const CardSettings& settings);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_CARD_H
