#include "platform/base/fork_safe_mutex.h"

#include <pthread.h>

namespace krsdk {

/// Every `ForkSafeMutex` that lives, and the handlers that take them all around a fork.
struct ForkSafeMutexes {
  std::mutex mutex;  ///< Held from before a fork until after it, so that the list is the same in both processes.
  ForkSafeMutex* first = nullptr;

  void add(ForkSafeMutex& added) {
    const std::scoped_lock lock{mutex};
    added.next_ = first;
    if (first != nullptr) {
      first->previous_ = &added;
    }
    first = &added;
  }

  void remove(ForkSafeMutex& removed) {
    const std::scoped_lock lock{mutex};
    (removed.previous_ != nullptr ? removed.previous_->next_ : first) = removed.next_;
    if (removed.next_ != nullptr) {
      removed.next_->previous_ = removed.previous_;
    }
  }

  /// Waits for one, then tries the others; if one is busy, lets all go and waits for that one. So no order in which
  /// other threads nest them can make it wait for ever.
  void lock_all() {
    mutex.lock();
    ForkSafeMutex* awaited = first;
    while (awaited != nullptr) {
      awaited->lock();
      ForkSafeMutex* busy = nullptr;
      for (ForkSafeMutex* each = first; each != nullptr && busy == nullptr; each = each->next_) {
        if (each != awaited && !each->try_lock()) {
          busy = each;
        }
      }
      if (busy == nullptr) {
        return;
      }
      for (ForkSafeMutex* each = first; each != busy; each = each->next_) {
        if (each != awaited) {
          each->unlock();
        }
      }
      awaited->unlock();
      awaited = busy;
    }
  }

  /// In the child too, the thread that forked is the one that holds them.
  void unlock_all() {
    for (ForkSafeMutex* each = first; each != nullptr; each = each->next_) {
      each->unlock();
    }
    mutex.unlock();
  }
};

namespace {

constinit ForkSafeMutexes mutexes;

// Registered before `main`, so that its preparation runs after that of every handler registered later, which takes
// locks that are held around calls that take these: locks are taken outside in, released inside out.
[[maybe_unused]] const int handlingForks =
    pthread_atfork([] { mutexes.lock_all(); }, [] { mutexes.unlock_all(); }, [] { mutexes.unlock_all(); });

}  // namespace

ForkSafeMutex::ForkSafeMutex() { mutexes.add(*this); }

ForkSafeMutex::~ForkSafeMutex() { mutexes.remove(*this); }

}  // namespace krsdk
