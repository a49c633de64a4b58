#pragma once

#include <memory>

#include "platform/base/atomic.h"
#include "platform/base/immortal.h"

namespace krsdk::platform {

/// Holds the host's `Service`, and falls back to one `Default`.
template <typename Service, typename Default>
class ServiceSlot {
 public:
  static std::shared_ptr<Service> current() {
    if (auto service = hosts().load()) {
      return service;
    }
    static Immortal<std::shared_ptr<Service>> fallback{std::make_shared<Default>()};
    return *fallback;
  }

  static void replace(std::shared_ptr<Service> service) { hosts().store(std::move(service)); }

 private:
  static Atomic<std::shared_ptr<Service>>& hosts() {
    static Immortal<Atomic<std::shared_ptr<Service>>> slot;
    return *slot;
  }
};

}  // namespace krsdk::platform
