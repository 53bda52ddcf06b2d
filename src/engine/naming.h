// The naming of durable copies: the copies the batch made durable get
// their names, in listing order.
#ifndef TOLVEX_ENGINE_NAMING_H
#define TOLVEX_ENGINE_NAMING_H

#include "engine/run.h"

namespace tolvex {

// Takes back the batch the helper was handed, once it is flushed and read
// back, and names its copies in listing order; those it could not make
// durable, or whose disk did not give back what was written, or whose
// read-back a stop ended, are removed and kept for the report. Just before
// its naming, each copy's second is judged again (ChooseName). False when
// a copy could not be kept or named (kept in the run as its end); the
// others still get their names. Nothing when nothing was handed.
bool NameFlushedCopies(Run* run);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_NAMING_H
