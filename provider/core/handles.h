#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <krsdk/csp/types.h>

#include "provider/core/container.h"

// The handle table. A handle is only ever looked up, never followed, so that no value can lead to freed memory: one
// that is null, stale or of another type gives `ERROR_INVALID_PARAMETER`. Handles fit 32 bits.

namespace krsdk::csp {

class CRYPT_COMMON_HASH;
struct CRYPT_KEY;

/// An acquired context.
struct Context {
  Context(Provider& provider, Flags<AcquireFlag> flags, std::uint32_t type) : container{provider, flags, type} {}

  /// Guards the container object, and every key and hash made from it. A window may call back on the same thread.
  std::recursive_mutex mutex;
  CRYPT_CONTAINER container;
};

/// What a handle stands for. Each keeps its context alive.
template <typename Object>
struct Held {
  std::shared_ptr<Context> context;
  std::shared_ptr<Object> object;
};

// `Object` is `CRYPT_CONTAINER`, `CRYPT_KEY` or `CRYPT_COMMON_HASH`.

template <typename Object>
std::uintptr_t add_handle(Held<Object> held);

template <typename Object>
Expected<Held<Object>> find_handle(std::uintptr_t handle);

/// A call that is using the object on another thread keeps it until it returns.
template <typename Object>
Status remove_handle(std::uintptr_t handle);

/// The open container of the context whose handle a parameter carries. `NTE_BAD_FLAGS` if there is none.
Expected<std::shared_ptr<current_params>> carrier_of_handle(HCRYPTPROV handle);

}  // namespace krsdk::csp
