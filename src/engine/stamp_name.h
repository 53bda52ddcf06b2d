// The time-stamp names of the copies: a copy's stamp, made once from its
// source's modification time, and the names of that stamp, which it then
// gives without fail.
#ifndef TOLVEX_ENGINE_STAMP_NAME_H
#define TOLVEX_ENGINE_STAMP_NAME_H

#include <string>

#include "engine/engine.h"
#include "platform/platform.h"

namespace tolvex {

// The stamp of a file last modified at `modificationTime`: the local time
// as 14 digits (yyyymmddhhmmss). False for a time that cannot be
// expressed (before 1970, beyond the year 9999, or one whose local fields
// the system cannot give), with `stamp` untouched. The one place a stamp
// is made and checked: every name of a copy is made from it.
bool MakeStamp(CalendarTime modificationTime, std::string* stamp);

// The destination path of the stamp `stamp` (MakeStamp's) and the copy
// number `copyNumber`: the destination folder, the stamp, a dot and the
// extension; a `copyNumber` above 0 names another picture of the same
// second, with "-" and the number between the stamp and the dot
// (19980714090532-1.jpg).
std::string StampedName(const RunSettings& settings, const std::string& stamp,
                        unsigned copyNumber = 0);

// Both in one: the path for a file last modified at `modificationTime`.
// False for a time that cannot be expressed.
bool MakeStampName(CalendarTime modificationTime, const RunSettings& settings,
                   std::string* destinationPath, unsigned copyNumber = 0);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_STAMP_NAME_H
