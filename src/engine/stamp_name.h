// The time-stamp names of the copies.
#ifndef TOLVEX_ENGINE_STAMP_NAME_H
#define TOLVEX_ENGINE_STAMP_NAME_H

#include <string>

#include "engine/engine.h"
#include "platform/platform.h"

namespace tolvex {

// The destination path for a file last modified at `modificationTime`: the
// destination folder, the local time as 14 digits (yyyymmddhhmmss), a dot
// and the extension. A `copyNumber` above 0 names another picture of the
// same second: "-" and the number stand between the stamp and the dot
// (19980714090532-1.jpg). False for a time that cannot be expressed.
bool MakeStampName(CalendarTime modificationTime, const RunSettings& settings,
                   std::string* destinationPath, unsigned copyNumber = 0);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_STAMP_NAME_H
