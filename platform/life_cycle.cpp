#include "platform/life_cycle.h"

#include <vector>

#include <krsdk/platform.h>

#include "platform/base/atomic.h"
#include "platform/base/immortal.h"

namespace krsdk::platform {
namespace {

struct Observer {
  LifeCycleEvent event;
  std::function<void()> handler;
};

using Observers = std::vector<std::weak_ptr<const Observer>>;

Atomic<Observers>& observers() {
  static Immortal<Atomic<Observers>> list;
  return *list;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (observers(), true);

void post(LifeCycleEvent event) {
  for (const auto& entry : observers().load()) {
    if (const auto observer = entry.lock(); observer && observer->event == event) {
      observer->handler();
    }
  }
}

}  // namespace

ObserverToken observe(LifeCycleEvent event, std::function<void()> handler) {
  auto observer = std::make_shared<const Observer>(Observer{event, std::move(handler)});
  observers().update([&](Observers& list) {
    std::erase_if(list, [](const auto& entry) { return entry.expired(); });
    list.push_back(observer);
  });
  return observer;
}

void applicationWillResignActive() { post(LifeCycleEvent::willResignActive); }
void applicationDidBecomeActive() { post(LifeCycleEvent::didBecomeActive); }
void applicationWillTerminate() { post(LifeCycleEvent::willTerminate); }

}  // namespace krsdk::platform
