#pragma once

#include <mutex>
#include <utility>

#include "platform/base/fork_safe_mutex.h"

namespace krsdk {

/// One value with its own lock.
///
/// A forked child may read any value of ours, so the lock is one that a fork never leaves held in the child, and the
/// rules of `ForkSafeMutex` hold: `change` runs briefly, calls no host's code, waits for nothing, and neither makes nor
/// destroys another such value. A fork waits for it, and so does the first use of a static that makes one: a
/// process-wide value is made at load.
template <typename T, typename Mutex = ForkSafeMutex>
class Atomic {
 public:
  Atomic() = default;
  explicit Atomic(T value) : value_{std::move(value)} {}

  T load() const {
    const std::scoped_lock lock{mutex_};
    return value_;
  }

  /// The old value is destroyed outside the lock: its destructor may be the host's code.
  void store(T value) {
    const std::scoped_lock lock{mutex_};
    std::swap(value_, value);
  }

  /// Runs `change(value)` under the lock and returns its result.
  template <typename Change>
  auto update(Change&& change) {
    const std::scoped_lock lock{mutex_};
    return change(value_);
  }

 private:
  mutable Mutex mutex_;
  T value_{};
};

}  // namespace krsdk
