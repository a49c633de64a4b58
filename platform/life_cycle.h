#pragma once

#include <functional>
#include <memory>

namespace krsdk::platform {

enum class LifeCycleEvent { willResignActive, didBecomeActive, willTerminate };

/// Keeps an observer registered for as long as a copy of it lives.
using ObserverToken = std::shared_ptr<const void>;

/// `handler` runs on the thread on which the host reports the event.
[[nodiscard]] ObserverToken observe(LifeCycleEvent event, std::function<void()> handler);

}  // namespace krsdk::platform
