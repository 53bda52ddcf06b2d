// The fixture of the end-to-end and fault tests: a fresh folder holding the
// source folder a/ and the destination folder temp/, and the program run on
// them as `tolvex a/ temp` (with '\' on Windows); and what the cases check
// a copy against.
#ifndef TOLVEX_TESTS_E2E_FIXTURE_H
#define TOLVEX_TESTS_E2E_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "child.h"
#include "posix_fixture.h"

class TolvexTest : public TempDirTest {
 protected:
  void SetUp() override;
  RunResult Run(const RunOptions& options = {}) const;
};

// The 14 digits of the UTC calendar second `time`: the stamp of a copy's
// name in a run in UTC.
std::string StampOf(std::int64_t time);

// Whether a run has opened the copy since it was made, to see whether its
// name was taken. Wine reads the first bytes of a file it opens, which moves
// the file's access time.
enum class Since { kMade, kProbed };

// Checks that `path` is a copy holding `content`, last accessed and last
// modified at `mtime` to the second.
void ExpectCopy(const std::string& path, const std::string& content, std::int64_t mtime,
                Since since = Since::kMade);

// Names a parameterised case after its row's `name`.
template <typename Row>
std::string ParamName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

#endif  // TOLVEX_TESTS_E2E_FIXTURE_H
