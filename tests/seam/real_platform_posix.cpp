// The posix platform layer under the names the fault seam calls (Real...),
// for the test build alone.
#include "real_names.h"
#include "platform/platform_posix.cpp"  // NOLINT(bugprone-suspicious-include)
