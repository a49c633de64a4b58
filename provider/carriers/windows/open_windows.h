#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "provider/carriers/container/window_registry.h"
#include "provider/core/container.h"

namespace krsdk::csp {

/// The PIN windows that the plug-in is showing in this process. The handle that a callback brings counts only while
/// it is found here, and what it finds lives until the last callback has returned.
WindowRegistry& open_windows();

/// The same for the reader-selection windows. They are kept apart, so that no handle passes for a record of the other
/// kind.
WindowRegistry& open_selections();

/// Runs a callback's `body` on the `Record` registered with `handle`, under the record's mutex and with a call context
/// of its own. `ERROR_INVALID_PARAMETER` for a handle that is not registered there: closed, or never a record.
template <typename Record, typename Body>
std::uint32_t with_registered(WindowRegistry& registry, const void* handle, Body body) {
  const std::shared_ptr<void> used = registry.use(handle);
  if (!used) {
    return ERROR_INVALID_PARAMETER;
  }
  auto& record = *static_cast<Record*>(used.get());
  const std::scoped_lock lock{record.mutex};
  CSP_CALL_CTX call{record.provider};
  return Status{body(call, record)}.code();
}

/// Which largest image of an icon a window that lives elsewhere asks for.
struct IconQuestion {
  const void* key;
  std::uint32_t kind;
  std::uint32_t variant;
  std::uint32_t max_size;
};

/// The windows that a provider-wide context answers for.
struct WindowRecord {
  /// The handle of the attached PIN window; null if none is.
  const void* attached = nullptr;
  /// The reader selection, or one of its lists, that the following parameters speak of.
  const void* selection = nullptr;
  const void* list = nullptr;
  std::optional<IconQuestion> icon;
};

/// The context's record, made on first use.
WindowRecord& window_record(CRYPT_CONTAINER& container);

/// The PIN window attached to the context, or null.
inline const void* attached_window(const CRYPT_CONTAINER& container) {
  return container.window ? container.window->attached : nullptr;
}

}  // namespace krsdk::csp
