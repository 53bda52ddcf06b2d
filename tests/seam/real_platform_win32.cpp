// The win32 platform layer under the names the fault seam calls (Real...),
// for the test build alone, its Win32 calls checked against the rules
// Windows holds them to and Wine does not (windows_rules.h).
#include "windows_rules.h"
#include "real_names.h"
#include "platform/platform_win32.cpp"  // NOLINT(bugprone-suspicious-include)
