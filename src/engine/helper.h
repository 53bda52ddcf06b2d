// The one owner of a helper thread of the run's and of what it shares with
// the run: the thread is asked for the first time it is needed, once, and
// told to stop and joined when its owner goes. The share is the helper's
// own kind (Share): it holds the guard every touch of it takes (`guard`),
// what the two wait on (`changed`), and the flag that ends the helper's
// work (`stop`), each of its other members marked TOLVEX_GUARDED_BY(guard).
#ifndef TOLVEX_ENGINE_HELPER_H
#define TOLVEX_ENGINE_HELPER_H

#include "engine/guarded.h"
#include "platform/platform.h"

namespace tolvex {

template <typename Share>
struct HelperOwner {
  Share share;
  bool startTried = false;  // the thread was asked for once, had or not
  HelperThread* thread = nullptr;

  HelperOwner() = default;
  HelperOwner(const HelperOwner&) = delete;
  HelperOwner& operator=(const HelperOwner&) = delete;
  ~HelperOwner() {
    if (thread == nullptr) {
      return;
    }
    {
      const Holding holding(share.guard);
      share.stop = true;
      share.changed.notify_all();
    }
    JoinHelperThread(thread);
  }
};

// Whether the owner's helper runs `work` on its share: started here the
// first time it is asked. False, now and on every later call, where no
// thread could be had; the run then does without it.
template <typename Share>
bool HelperRuns(HelperOwner<Share>* owner, void (*work)(void*)) {
  if (!owner->startTried) {
    owner->startTried = true;
    (void)StartHelperThread(work, &owner->share, &owner->thread);
  }
  return owner->thread != nullptr;
}

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_HELPER_H
