#pragma once

#include <atomic>
#include <memory>

namespace krsdk {

/// A value made at its first use, without a static's guard.
///
/// A fork leaves a static's guard in the child as it found it, and a child forked while another thread was making the
/// static would wait for ever for that thread at its own first use. Most are made at load; this serves one that cannot
/// be, since what it reads may be set up until then, and whose making may wait for a fork to pass (it takes a fork-safe
/// lock, enters a foreign library or calls the host). Threads that come at once each make it, and all keep the first;
/// it is never destroyed.
///
///     static constinit MadeOnce<std::string> name;
///     return name.get([] { return lookUpName(); });
template <typename T>
class MadeOnce {
 public:
  constexpr MadeOnce() = default;
  MadeOnce(const MadeOnce&) = delete;
  MadeOnce& operator=(const MadeOnce&) = delete;

  template <typename Make>
  const T& get(Make&& make) {
    const T* current = value_.load(std::memory_order_acquire);
    if (current == nullptr) {
      auto made = std::make_unique<const T>(make());
      current =
          value_.compare_exchange_strong(current, made.get(), std::memory_order_acq_rel) ? made.release() : current;
    }
    return *current;
  }

 private:
  std::atomic<const T*> value_{nullptr};
};

}  // namespace krsdk
