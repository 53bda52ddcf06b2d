/*
 * Checks how command-line arguments become run settings: first which argument counts are refused,
 * then, row by row, the folders and extension that two or three arguments give.
 */
#include "frontend/frontend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvex;  // NOLINT(google-build-using-namespace)

namespace {

// Writes '/' for the platform's separator, so one table serves both.
std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = kDirSeparator;
  }
  return path;
}

TEST(MakeRunSettings, RejectsAnyCountButTwoOrThree) {
  RunSettings settings;
  // Counts 0, 1 and 4 lie just outside the accepted range on both sides; only the return value is
  // checked.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {"a/"}, {"a/", "b/", "jpg", "extra"}}) {
    EXPECT_FALSE(MakeRunSettings(arguments, &settings)) << arguments.size() << " arguments";
  }
}

TEST(MakeRunSettings, NormalisesFoldersAndKeepsTheExtensionAsTyped) {
  struct Case {
    std::vector<std::string> arguments;
    std::string source, destination, extension;
  };
  // arguments -> source folder, destination folder, extension
  const Case cases[] = {
      {{"a", "temp"}, "a/", "temp/", "jpg"},
      {{"a/", "temp/"}, "a/", "temp/", "jpg"},
      {{"", ""}, "/", "/", "jpg"},
      {{"/media/disk", "/home/me/pictures", "JPG"}, "/media/disk/", "/home/me/pictures/", "JPG"},
      {{"a", "b", ".jpg"}, "a/", "b/", ".jpg"},
      {{"a", "b", ""}, "a/", "b/", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
      // Inputs are converted as well as expectations: where the separator is '\', an unconverted
      // "a/" would not end in one.
      arguments.push_back(Native(argument));
    }
    // Fresh for each row, so a field left unset cannot pass on the previous row's value.
    RunSettings settings;
    ASSERT_TRUE(MakeRunSettings(arguments, &settings));
    EXPECT_EQ(settings.sourceDir, Native(c.source));
    EXPECT_EQ(settings.destinationDir, Native(c.destination));
    // Compared without Native, since it is no path: a missing third argument gives "jpg", an empty
    // one stays empty.
    EXPECT_EQ(settings.extension, c.extension);
  }
}

}  // namespace
