#pragma once

#include <memory>

#include "platform/base/atomic.h"
#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"

namespace krsdk::platform {

/// Holds the host's `Service`, and falls back to one `Default`.
///
/// Every log line reads a slot, so a fork may come while another thread does: the lock is one that a fork never leaves
/// held in the child.
template <typename Service, typename Default>
class ServiceSlot {
 public:
  static std::shared_ptr<Service> current() {
    static_cast<void>(madeAtLoad);
    if (auto service = hosts().load()) {
      return service;
    }
    return fallback();
  }

  static void replace(std::shared_ptr<Service> service) {
    static_cast<void>(madeAtLoad);
    hosts().store(std::move(service));
  }

 private:
  static Atomic<std::shared_ptr<Service>, ForkSafeMutex>& hosts() {
    static Immortal<Atomic<std::shared_ptr<Service>, ForkSafeMutex>> slot;
    return *slot;
  }

  static const std::shared_ptr<Service>& fallback() {
    static const Immortal<std::shared_ptr<Service>> made{std::make_shared<Default>()};
    return *made;
  }

  /// Both are made at load, before any thread can fork: a child forked while another thread made one would wait for
  /// that thread for ever at its own first use.
  inline static const bool madeAtLoad = (hosts(), fallback(), true);
};

}  // namespace krsdk::platform
