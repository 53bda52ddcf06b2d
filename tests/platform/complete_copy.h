// For the platform layers' tests: a copy in the making completed as the copy
// run completes it.
#ifndef TOLVEX_TESTS_PLATFORM_COMPLETE_COPY_H
#define TOLVEX_TESTS_PLATFORM_COMPLETE_COPY_H

#include <vector>

#include "platform/platform.h"

// Makes the copy durable and names it, as the copy run does; a copy whose
// name is taken goes.
inline Status Complete(NewCopy* copy) {
  std::vector<Status> durable;
  SyncNewCopies({copy}, &durable);
  if (durable[0] != Status::kOk) return durable[0];
  const Status status = NameNewCopy(copy);
  if (status == Status::kExists) DiscardNewCopy(copy);
  return status;
}

#endif  // TOLVEX_TESTS_PLATFORM_COMPLETE_COPY_H
