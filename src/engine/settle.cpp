// The batch's when-due: what the run hands the helper, and when it waits
// for it. The naming of what comes back is naming.h's.
#include "engine/settle.h"

#include "engine/batch.h"
#include "engine/naming.h"

namespace tolvex {

bool AdvanceBatch(Run* run) {
  Batch& batch = run->batch;
  bool moving = true;
  if (batch.flushingCopies != 0 && FlushDone(&batch)) {
    moving = NameFlushedCopies(run);
  }
  const Due due = GatheringDue(batch);
  if (due == Due::kNotYet || (due == Due::kWhenFree && batch.flushingCopies != 0)) {
    return moving;
  }
  // Full, or due and the helper free: the batch before it gets its names
  // first, then this one goes to the helper.
  moving = NameFlushedCopies(run) && moving;
  HandOver(&batch);
  if (!batch.overlap) {
    moving = NameFlushedCopies(run) && moving;
  }
  return moving;
}

bool SettleBatch(Run* run) {
  bool settled = NameFlushedCopies(run);
  if (!run->batch.gathering.empty()) {
    HandOver(&run->batch);
    settled = NameFlushedCopies(run) && settled;
  }
  return settled;
}

}  // namespace tolvex
