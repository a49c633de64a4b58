#include "platform/base/fork_safe_mutex.h"

#include <pthread.h>

#include <memory>

#include "platform/base/in_libcrypto.h"

namespace krsdk::detail {

/// Every fork-safe lock that lives, and the handlers that take them all around a fork.
struct ForkSafeLocks {
  std::mutex mutex;  ///< Held from before a fork until after it, so that the list is the same in both processes.
  ForkSafeLock* first = nullptr;

  void add(ForkSafeLock& added) {
    const std::scoped_lock lock{mutex};
    added.next_ = first;
    if (first != nullptr) {
      first->previous_ = &added;
    }
    first = &added;
  }

  void remove(ForkSafeLock& removed) {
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
    ForkSafeLock* awaited = first;
    while (awaited != nullptr) {
      awaited->lock_for_fork();
      ForkSafeLock* busy = nullptr;
      for (ForkSafeLock* each = first; each != nullptr && busy == nullptr; each = each->next_) {
        if (each != awaited && !each->try_lock_for_fork()) {
          busy = each;
        }
      }
      if (busy == nullptr) {
        return;
      }
      for (ForkSafeLock* each = first; each != busy; each = each->next_) {
        if (each != awaited) {
          each->unlock_in_parent();
        }
      }
      awaited->unlock_in_parent();
      awaited = busy;
    }
  }

  void unlock_in_parent() {
    for (ForkSafeLock* each = first; each != nullptr; each = each->next_) {
      each->unlock_in_parent();
    }
    mutex.unlock();
  }

  void renew_in_child() {
    for (ForkSafeLock* each = first; each != nullptr; each = each->next_) {
      each->renew_in_child();
    }
    std::construct_at(&mutex);
  }
};

namespace {

constinit ForkSafeLocks locks;

// Registered before `main`, so that its preparation runs after that of every handler registered later, which takes
// locks that are held around calls that take these: locks are taken outside in, released inside out. No thread takes
// one of ours inside libcrypto, so libcrypto is shut last.
[[maybe_unused]] const int handlingForks = pthread_atfork(
    [] {
      locks.lock_all();
      shutLibcryptoForFork();
    },
    [] {
      openLibcryptoInParent();
      locks.unlock_in_parent();
    },
    [] {
      renewLibcryptoInChild();
      locks.renew_in_child();
    });

}  // namespace

void ForkSafeLock::enrol() { locks.add(*this); }

void ForkSafeLock::withdraw() { locks.remove(*this); }

}  // namespace krsdk::detail
