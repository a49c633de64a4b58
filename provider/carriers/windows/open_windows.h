#pragma once

#include <cstdint>
#include <optional>

#include "provider/carriers/container/window_registry.h"
#include "provider/core/container.h"

namespace krsdk::csp {

/// The PIN windows that the plug-in is showing in this process. The address that a callback brings counts only while
/// it is found here, and what it finds lives until the last callback has returned.
WindowRegistry& open_windows();

/// The same for the reader-selection windows. They are kept apart, so that no address passes for a record of the other
/// kind.
WindowRegistry& open_selections();

/// Which largest image of an icon a window that lives elsewhere asks for.
struct IconQuestion {
  const void* key;
  std::uint32_t kind;
  std::uint32_t variant;
  std::uint32_t max_size;
};

/// The windows that a provider-wide context answers for.
struct WindowRecord {
  /// The attached PIN window; null if none is.
  const void* address = nullptr;
  /// The reader selection, or one of its lists, that the following parameters speak of.
  const void* selection = nullptr;
  const void* list = nullptr;
  std::optional<IconQuestion> icon;
};

/// The context's record, made on first use.
WindowRecord& window_record(CRYPT_CONTAINER& container);

/// The PIN window attached to the context, or null.
inline const void* attached_window(const CRYPT_CONTAINER& container) {
  return container.window ? container.window->address : nullptr;
}

}  // namespace krsdk::csp
