// The helper that asks the disks for the files the run comes to next.
#include "engine/look_ahead.h"

#include <utility>

namespace tolvex {

namespace {

// The helper's work: each path handed over, in turn, until it is told to
// end. A stop ends it at once, whatever is left: the run does not wait for
// requests it no longer needs.
void AskForWhatIsHanded(void* context) {
  auto* share = static_cast<AheadShare*>(context);
  share->guard.lock();
  for (;;) {
    while (share->paths.empty() && !share->stop) {
      share->changed.wait(share->guard);
    }
    if (share->stop) {
      share->guard.unlock();
      return;
    }
    const std::string path = std::move(share->paths.front());
    share->paths.pop_front();
    share->guard.unlock();
    ReadAhead(path, kAheadBytes);
    share->guard.lock();
  }
}

}  // namespace

void AskAhead(LookAhead* ahead, std::string path) {
  if (!CanReadAhead() || !HelperRuns(ahead, AskForWhatIsHanded)) {
    return;
  }
  const Holding holding(ahead->share.guard);
  // The helper waits only for an empty queue: a wake-up for each request
  // would cost the run a system call a file.
  if (ahead->share.paths.empty()) {
    ahead->share.changed.notify_all();
  }
  ahead->share.paths.push_back(std::move(path));
}

}  // namespace tolvex
