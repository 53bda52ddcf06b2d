// The win32 platform layer under the names the fault seam calls (Real...),
// for the test build alone.
#include "real_names.h"
#include "platform/platform_win32.cpp"  // NOLINT(bugprone-suspicious-include)
