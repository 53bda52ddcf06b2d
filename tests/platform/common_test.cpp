#include "platform/common.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MatchesWildcard, StarIsAnyRunAndQuestionMarkAnyOneCharacter) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // pattern, name -> whether it matches
  const Case cases[] = {
      {"*.jpg", "a.jpg", true},
      {"*.jpg", ".jpg", true},
      {"*.jpg", "a.jpg.jpg", true},
      {"*.jpg", "a.jpgx", false},
      {"*.jpg", "a.jp", false},
      {"*.jpg", "ajpg", false},
      {"*.jpg", "", false},
      {"*..jpg", "f..jpg", true},
      {"*..jpg", "f.jpg", false},
      {"*.jp?", "a.jpg", true},
      {"*.jp?", "a.jp", false},
      {"*.j*g", "a.jpeg.png", true},  // the last '*' takes what it must
      {"*.j*g", "a.jpeg.pn", false},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.*", "noext", false},
      {"*", "", true},
      {"**", "x", true},
      {"*.", "a.", true},
      {"*.", "a", false},
      {"?", "", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*.jpg", "A.JPG", false},  // the caller folds both to one case first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesWildcard(std::string(c.pattern), std::string(c.name)), c.matches)
        << c.pattern << " against \"" << c.name << "\"";
  }
}

}  // namespace
