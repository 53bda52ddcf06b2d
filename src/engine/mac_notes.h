// A Mac's notes on a file: what a Mac writes beside a file on a disk that
// cannot keep them on the file itself (FAT, exFAT), as an AppleDouble file
// named "._" and the file's name. Beside a picture on a card it matches
// the picture's extension, and holds no picture.
#ifndef TOLVEX_ENGINE_MAC_NOTES_H
#define TOLVEX_ENGINE_MAC_NOTES_H

#include <cstddef>
#include <cstring>
#include <string>

namespace tolvex {

// Whether the file `name`, whose first bytes are `first` (`length` of
// them), is a Mac's notes: named so, and beginning with the AppleDouble
// header. A picture that happens to be named so is no such file.
inline bool IsMacNotes(const std::string& name, const unsigned char* first, std::size_t length) {
  static const unsigned char kAppleDouble[] = {0x00, 0x05, 0x16, 0x07};
  return name.compare(0, 2, "._") == 0 && length >= sizeof kAppleDouble &&
         std::memcmp(first, kAppleDouble, sizeof kAppleDouble) == 0;
}

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_MAC_NOTES_H
