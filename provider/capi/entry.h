#pragma once

#include <cxxabi.h>

#include <cstdint>
#include <new>

#include <krsdk/cryptoapi.h>

#include "provider/core/handles.h"
#include "provider/core/provider.h"
#include "provider/keys/key.h"
#include "provider/support/output_buffer.h"

// The frame of every exported function: its trace lines, the last error, the barrier for exceptions and the locks.

namespace krsdk::csp {

void trace_entry(const char* function);
/// Traces the result, and makes a failure the thread's last error.
bool leave_entry(const char* function, Status result);

template <typename Body>
bool enter(Body&& body, const char* function = __builtin_FUNCTION()) {
  trace_entry(function);
  try {
    return leave_entry(function, body());
  } catch (const abi::__forced_unwind&) {
    throw;  // The host is cancelling this thread, and swallowing that would abort the process.
  } catch (const std::bad_alloc&) {
    return leave_entry(function, ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    return leave_entry(function, ERROR_UNHANDLED_EXCEPTION);
  }
}

/// One call that has a context, and all its keys and hashes, to itself.
class Operation {
 public:
  /// For a call on `handle`: the context's own, or one of its keys or hashes.
  Operation(std::shared_ptr<Context> context, std::uintptr_t handle);
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation();

  /// Whether the call may go on. In a forked child, not in a context whose container could not be opened again, nor on
  /// a key or hash that a thread of the parent was working on: it may be half changed. The self-tests have a say too.
  template <typename Object>
  Status admits(std::uintptr_t handle) const {
    RETURN_IF_FAILED(call.provider.self_tests.verdict());
    RETURN_IF_FAILED(context_->unusable);
    return is_refused(handle) ? refusal<Object>() : Status{};
  }

  // A further argument of the call, which is null for the handle 0. One that belongs to another context is refused
  // with `NTE_BAD_KEY` or `NTE_BAD_HASH`, one that a child may not use as `admits` says.
  Expected<std::shared_ptr<CRYPT_KEY>> optional_key(HCRYPTKEY handle) const;
  Expected<std::shared_ptr<CRYPT_COMMON_HASH>> optional_hash(HCRYPTHASH handle) const;

  /// Gives a new key or hash its handle.
  template <typename Object>
  Status hand_out(Expected<std::unique_ptr<Object>> made, std::uintptr_t& handle) const {
    using Base = std::conditional_t<std::is_same_v<Object, CRYPT_COMMON_HASH>, CRYPT_COMMON_HASH, CRYPT_KEY>;
    RETURN_IF_FAILED(made);
    handle = add_handle<Base>({context_, *std::move(made)});
    return {};
  }

  CSP_CALL_CTX call;
  CRYPT_CONTAINER& container;

 private:
  /// The errors for an object in a state that it cannot be used in.
  template <typename Object>
  static Status refusal() {
    if constexpr (std::is_same_v<Object, CRYPT_COMMON_HASH>) {
      return NTE_BAD_HASH_STATE;
    } else {
      return NTE_BAD_KEY_STATE;
    }
  }

  bool is_refused(std::uintptr_t handle) const;
  /// Says that the call works on `handle` too, before it does.
  void use(std::uintptr_t handle) const;

  std::shared_ptr<Context> context_;
  std::scoped_lock<RenewedInChild<std::recursive_mutex>> lock_;
  mutable HandlesInUse in_use_;
};

/// Runs `body(Operation&, Object&)` on what a handle stands for, if the operation admits it.
template <typename Object, typename Body>
bool enter_with(std::uintptr_t handle, Body&& body, const char* function = __builtin_FUNCTION()) {
  return enter(
      [&]() -> Status {
        ASSIGN_OR_RETURN(const Held<Object> held, find_handle<Object>(handle));
        Operation operation{held.context, handle};
        RETURN_IF_FAILED(operation.admits<Object>(handle));
        return body(operation, *held.object);
      },
      function);
}

inline Status require_argument(bool is_valid) { return is_valid ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER; }
inline Status require_no_flags(std::uint32_t flags) { return flags == 0 ? ERROR_SUCCESS : NTE_BAD_FLAGS; }

/// The caller's bytes. No address goes with no length.
Expected<ByteView> input_of(const std::uint8_t* data, std::uint32_t length);
Expected<OutputBuffer> output_of(void* data, std::uint32_t* length);

}  // namespace krsdk::csp
