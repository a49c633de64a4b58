#pragma once

#include <mutex>
#include <utility>

namespace krsdk {

/// One value with its own lock. A `ForkSafeMutex` serves a value that a forked child reads too.
template <typename T, typename Mutex = std::mutex>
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
