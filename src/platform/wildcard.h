// The listing's wildcard matching of names, alike on both systems.
#ifndef TOLVEX_PLATFORM_WILDCARD_H
#define TOLVEX_PLATFORM_WILDCARD_H

#include <string>

namespace tolvex {

// Wildcard matching as the Windows listing does it: '*' stands for any run
// of characters and '?' for any one. The caller folds both texts to one
// case first, each platform as its names are compared.

// Whether `name` matches `pattern`. On a mismatch the last '*' takes one
// more character, which is all the backtracking '*' needs.
template <typename Char>
bool MatchesWildcard(const std::basic_string<Char>& pattern, const std::basic_string<Char>& name) {
  using Size = typename std::basic_string<Char>::size_type;
  const Size none = std::basic_string<Char>::npos;
  Size p = 0;
  Size n = 0;
  Size star = none;
  Size starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == Char('*')) {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == Char('?') || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != none) {
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == Char('*')) {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace tolvex

#endif  // TOLVEX_PLATFORM_WILDCARD_H
