#include "provider/core/handles.h"

#include <shared_mutex>
#include <unordered_map>
#include <variant>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"

namespace krsdk::csp {
namespace {

/// Both low bits of a handle are set, so that it is never 0 and never an address that could be mistaken for one.
constexpr std::uint32_t kHandleMark = 0b11;
constexpr std::uint32_t kHandleStep = kHandleMark + 1;

struct HandleTable {
  ForkSafeSharedMutex mutex;  ///< A forked child looks up its handles too.
  std::unordered_map<std::uintptr_t, std::variant<Held<CRYPT_CONTAINER>, Held<CRYPT_KEY>, Held<CRYPT_COMMON_HASH>>>
      entries;
  /// Counting on, rather than filling gaps, keeps a stale handle from naming a newer object.
  std::uint32_t last = kHandleMark;

  template <typename Object>
  Held<Object>* find(std::uintptr_t handle) {
    const auto entry = entries.find(handle);
    return entry != entries.end() ? std::get_if<Held<Object>>(&entry->second) : nullptr;
  }
};

HandleTable& handle_table() {
  static Immortal<HandleTable> table;
  return *table;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread for
// ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (handle_table(), true);

constinit std::atomic<std::uint64_t> forks{0};

// Registered at load, before any thread can fork. Cheaper to read than the process's id, which each call compares.
[[maybe_unused]] const int countingForks =
    registerForkHandlers(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });

}  // namespace

template <typename Object>
std::uintptr_t add_handle(Held<Object> held) {
  HandleTable& table = handle_table();
  const std::scoped_lock lock{table.mutex};
  do {
    table.last += kHandleStep;
  } while (table.entries.contains(table.last));
  table.entries.emplace(table.last, std::move(held));
  return table.last;
}

template <typename Object>
Expected<Held<Object>> find_handle(std::uintptr_t handle) {
  HandleTable& table = handle_table();
  const std::shared_lock lock{table.mutex};
  if (const Held<Object>* held = table.find<Object>(handle)) {
    return *held;
  }
  return ERROR_INVALID_PARAMETER;
}

template <typename Object>
Status remove_handle(std::uintptr_t handle) {
  Held<Object> removed;  // Outlives the lock: closing a container may wait for its carrier.
  HandleTable& table = handle_table();
  const std::scoped_lock lock{table.mutex};
  Held<Object>* held = table.find<Object>(handle);
  if (held == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  removed = std::move(*held);
  table.entries.erase(handle);
  return {};
}

template std::uintptr_t add_handle(Held<CRYPT_CONTAINER>);
template std::uintptr_t add_handle(Held<CRYPT_KEY>);
template std::uintptr_t add_handle(Held<CRYPT_COMMON_HASH>);
template Expected<Held<CRYPT_CONTAINER>> find_handle(std::uintptr_t);
template Expected<Held<CRYPT_KEY>> find_handle(std::uintptr_t);
template Expected<Held<CRYPT_COMMON_HASH>> find_handle(std::uintptr_t);
template Status remove_handle<CRYPT_CONTAINER>(std::uintptr_t);
template Status remove_handle<CRYPT_KEY>(std::uintptr_t);
template Status remove_handle<CRYPT_COMMON_HASH>(std::uintptr_t);

std::uint64_t fork_generation() { return forks.load(std::memory_order_relaxed); }

Expected<std::shared_ptr<current_params>> carrier_of_handle(HCRYPTPROV handle) {
  const auto other = find_handle<CRYPT_CONTAINER>(handle);
  if (other.failed()) {
    return NTE_BAD_FLAGS;
  }
  // A context keeps its carrier object, so its mutex, a risk of deadlock, is not needed; but in a forked child, whose
  // first use of the context opens afresh a carrier that a thread of the parent held, it is. A call makes that first
  // use of its own context before anything else, and it takes no other's mutex there, so none waits for this one.
  Context& context = *other->context;
  if (context.generation.load(std::memory_order_acquire) != fork_generation()) {
    const std::scoped_lock lock{context.mutex};
    if (context.generation.load(std::memory_order_relaxed) != fork_generation()) {
      context.notice_fork();
    }
  }
  RETURN_IF_FAILED(context.unusable);
  if (other->object->carrier == nullptr) {
    return NTE_BAD_FLAGS;
  }
  return other->object->carrier;
}

}  // namespace krsdk::csp
