#include "provider/carriers/container/window_registry.h"

#include <atomic>
#include <cstdint>

#include "provider/support/trace.h"

namespace krsdk::csp {

const void* new_window_handle() {
  // One process-wide count, so that a handle of one kind of window never names one of another kind either. A count
  // of 64 bits does not run out.
  static std::atomic<std::uintptr_t> last{0};
  return reinterpret_cast<const void*>(++last);
}

void* WindowRegistry::add_elem_fcd_cache(std::shared_ptr<void> record) {
  auto element = std::make_shared<Element>();
  element->record = std::move(record);
  const void* const handle = new_window_handle();
  const std::scoped_lock lock{mutex_};
  elements_.emplace(handle, std::move(element));
  return const_cast<void*>(handle);
}

std::shared_ptr<void> WindowRegistry::use(const void* handle) {
  const std::scoped_lock lock{mutex_};
  const auto found = elements_.find(handle);
  if (found == elements_.end() || found->second->process != ::getpid()) {
    return nullptr;
  }
  std::shared_ptr<Element> element = found->second;
  {
    const std::scoped_lock users_lock{element->mutex};
    ++element->users;
  }
  return {element->record.get(), [element](void* /*record*/) mutable {
            const std::shared_ptr<Element> used = std::move(element);
            const std::scoped_lock users_lock{used->mutex};
            --used->users;
            used->idle.notify_all();
          }};
}

Status WindowRegistry::free_elem_fcd_cache(const void* handle, std::chrono::milliseconds patience) {
  std::shared_ptr<Element> element;
  {
    const std::scoped_lock lock{mutex_};
    const auto node = elements_.extract(handle);
    if (!node) {
      return traced(NTE_FAIL, "Release wnd data pointer error");
    }
    element = node.mapped();
  }
  if (element->process != ::getpid()) {
    return {};  // Its users are the parent's threads, which never let go here; `use` lends it to none of the child's.
  }
  std::unique_lock lock{element->mutex};
  const auto unused = [&element] { return element->users == 0; };
  if (!element->idle.wait_for(lock, patience, unused)) {
    trace_error("Release wnd data pointer that is in use");
    element->idle.wait(lock, unused);
  }
  return {};
}

}  // namespace krsdk::csp
