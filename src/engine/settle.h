// The batch's when-due: when the gathered copies go to the helper, and
// when the run waits for the flushed ones and has them named (naming.h).
#ifndef TOLVEX_ENGINE_SETTLE_H
#define TOLVEX_ENGINE_SETTLE_H

#include "engine/run.h"

namespace tolvex {

// Keeps the run's copies moving: names the batch the helper has flushed,
// hands it the gathered one once that is due, and waits for it only when
// the gathered one is full. False when a copy could not be made durable or
// named (kept in the run as its end).
bool AdvanceBatch(Run* run);

// Makes every copy of the run still waiting durable and gives them their
// names, in listing order. A copy that cannot be made durable or named is
// removed and kept as the run's end (false); the others still get their
// names.
bool SettleBatch(Run* run);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_SETTLE_H
