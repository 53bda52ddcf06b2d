// What both platform layers share, under the names the fault seam calls
// (Real...), for the test build alone: its calls of other services stay
// within the layer, as the OS files' own do.
#include "real_names.h"
#include "platform/shared.cpp"  // NOLINT(bugprone-suspicious-include)
