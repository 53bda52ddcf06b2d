// The posix platform layer under the names the fault seam calls (Real...),
// for the test build alone.
#include "real_names.h"
#define TOLVEX_SEAM 1  // the hooks the seam may use (SeamNamesByClaims)
#include "platform/platform_posix.cpp"  // NOLINT(bugprone-suspicious-include)
