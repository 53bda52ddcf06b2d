// Text as the engine and both systems' layers take it: ASCII letters in
// one case, as names are compared where the system ignores their case, and
// UTF-8, the run's text, read a character at a time. Plain text alone.
#ifndef TOLVEX_PLATFORM_TEXT_H
#define TOLVEX_PLATFORM_TEXT_H

#include <algorithm>
#include <cstddef>
#include <string>

namespace tolvex {

// `text` with its ASCII letters in lower case; every other byte as it is.
inline std::string AsciiLowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

// `text` with its ASCII letters in upper case; every other byte as it is.
inline std::string AsciiUpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

// The length of the UTF-8 character at `at` in `text`, with its code point;
// 0 where the bytes there are not one: a byte that starts none, a character
// cut short, an overlong form, a point beyond U+10FFFF, or a surrogate,
// unless `surrogates` lets one count (a Windows name may hold a lone one,
// which travels as the three bytes its code would take, as WTF-8 has it).
inline std::size_t Utf8CharacterAt(const std::string& text, std::size_t at, char32_t* point,
                                   bool surrogates = false) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) {
    *point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t least = 0;  // the smallest point a character of this length may hold
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;  // a continuation byte, C0, C1 or F5 to FF
  }
  if (text.size() - at < length) {
    return 0;
  }
  char32_t value = lead & (0x7fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (byte(at + i) & 0x3f);
  }
  if (value < least || value > 0x10ffff ||
      (!surrogates && value >= 0xd800 && value <= 0xdfff)) {
    return 0;
  }
  *point = value;
  return length;
}

}  // namespace tolvex

#endif  // TOLVEX_PLATFORM_TEXT_H
