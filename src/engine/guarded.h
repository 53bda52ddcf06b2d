// What a helper thread shares with the run is marked with the lock that
// guards it, so that clang's thread-safety analysis (-Wthread-safety, run
// by .ci/lint) finds a touch without the lock. Other compilers read the
// marks as nothing.
#ifndef TOLVEX_ENGINE_GUARDED_H
#define TOLVEX_ENGINE_GUARDED_H

#include <mutex>

namespace tolvex {

#if defined(__clang__)
#define TOLVEX_THREAD_MARK(mark) __attribute__((mark))
#else
#define TOLVEX_THREAD_MARK(mark)
#endif

#define TOLVEX_LOCK TOLVEX_THREAD_MARK(capability("mutex"))
#define TOLVEX_SCOPED_LOCK TOLVEX_THREAD_MARK(scoped_lockable)
#define TOLVEX_GUARDED_BY(guard) TOLVEX_THREAD_MARK(guarded_by(guard))
#define TOLVEX_TAKES(...) TOLVEX_THREAD_MARK(acquire_capability(__VA_ARGS__))
#define TOLVEX_GIVES_BACK(...) TOLVEX_THREAD_MARK(release_capability(__VA_ARGS__))

// A std::mutex the analysis knows for a lock (libstdc++'s carries no
// marks). A std::condition_variable_any waits on it.
struct TOLVEX_LOCK Guard {
  std::mutex mutex;
  void lock() TOLVEX_TAKES() { mutex.lock(); }
  void unlock() TOLVEX_GIVES_BACK() { mutex.unlock(); }
};

// Holds a Guard from here to the end of the scope.
struct TOLVEX_SCOPED_LOCK Holding {
  explicit Holding(Guard& held) TOLVEX_TAKES(held) : guard(held) { guard.lock(); }
  ~Holding() TOLVEX_GIVES_BACK() { guard.unlock(); }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;
  Guard& guard;
};

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_GUARDED_H
