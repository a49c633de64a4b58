#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <krsdk/csp/types.h>

#include "platform/base/fork_safe_mutex.h"
#include "provider/core/container.h"

// The handle table. A handle is only ever looked up, never followed, so that no value can lead to freed memory: one
// that is null, stale or of another type gives `ERROR_INVALID_PARAMETER`. Handles fit 32 bits.

namespace krsdk::csp {

class CRYPT_COMMON_HASH;
struct CRYPT_KEY;

/// What one call that holds a context works on: the handle of its object, and the further keys and hashes it was given.
/// A forked child reads it as a thread of the parent left it, so each handle is one word, written before it is used.
struct HandlesInUse {
  std::array<std::atomic<std::uintptr_t>, 3> handles{};
  /// The call around it on the same thread, if any: a window may call back.
  const HandlesInUse* outer = nullptr;
};

/// An acquired context.
///
/// A forked child has the thread that forked alone, and takes `mutex` afresh. Before its first call with the context
/// it sets the context up again (`notice_fork`), since a thread of the parent may have been in the middle of a change
/// to it or to its carrier.
struct Context {
  Context(Provider& provider, Flags<AcquireFlag> flags, std::uint32_t type, std::string name);

  /// In a forked child: opens afresh a carrier that a thread of the parent held, and refuses for good the keys and
  /// hashes that such a thread was working on. Under `mutex`.
  void notice_fork();

  /// Guards the container object, and every key and hash made from it. A window may call back on the same thread.
  /// It is held around a card's commands and a person's answers, which a fork cannot wait for.
  RenewedInChild<std::recursive_mutex> mutex;
  CRYPT_CONTAINER container;
  /// What the container was opened by.
  const std::string container_name;

  // The rest is under `mutex`.

  /// What the calls that hold it work on, innermost first.
  std::atomic<const HandlesInUse*> in_use = nullptr;
  /// Keys and hashes that a thread of the parent may have left half changed. A child never uses them.
  std::vector<std::uintptr_t> refused;
  /// Why the context cannot be used any more, in a child that could not open its container again.
  Status unusable;
  /// The `fork_generation` whose calls have set it up, changed under `mutex` once the rest is set up: what finds it
  /// current without the mutex finds the carrier of this process.
  std::atomic<std::uint64_t> generation;
};

/// How many forks lie between the start of the process and this process: a child's is one more than its parent's.
std::uint64_t fork_generation();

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

/// The open container of the context whose handle a parameter carries. `NTE_BAD_FLAGS` if there is none. In a forked
/// child it is the first use of the context there, if no call on it came first.
Expected<std::shared_ptr<current_params>> carrier_of_handle(HCRYPTPROV handle);

}  // namespace krsdk::csp
