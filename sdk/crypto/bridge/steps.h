#pragma once

#include <string_view>
#include <utility>

#include <krsdk/crypto_bridge.h>
#include <krsdk/cryptoapi.h>
#include <krsdk/secret_bytes.h>

// What the bridge's functions are made of: provider calls that either succeed or end the function.

namespace krsdk::bridge {

/// The number by which a diagnostic names the step that failed. Support staff know these, so they stay as they are
/// wherever the step is in the source.
enum class Line : int {
  Silent = 0,  ///< The failure is returned without a diagnostic.
};

/// For helpers that make several calls with consecutive numbers.
constexpr Line operator+(Line line, int steps) { return Line{static_cast<int>(line) + steps}; }

struct StepFailure {
  Line line;
  std::uint32_t code;
};

/// Ends the function with the provider's last error unless the call succeeded.
inline void step(Line line, bool succeeded) {
  if (!succeeded) {
    throw StepFailure{line, CSP_GetLastError()};
  }
}

inline void requireLength(Line line, std::uint32_t length, std::uint32_t expected) {
  if (length != expected) {
    throw StepFailure{line, NTE_BAD_LEN};
  }
}

/// Prints the diagnostic and gives the code.
std::uint32_t report(const char* function, const StepFailure& failure) noexcept;

/// Runs the body of an exported function and gives its result. No exception gets past it.
template <typename Body>
std::uint32_t run(const char* function, Body body) noexcept {
  try {
    body();
    return ERROR_SUCCESS;
  } catch (const StepFailure& failure) {
    return report(function, failure);
  } catch (const std::bad_alloc&) {
    return NTE_NO_MEMORY;
  } catch (...) {
    return ERROR_UNHANDLED_EXCEPTION;
  }
}

/// Owns a handle of the provider.
template <bool (*close)(std::uintptr_t)>
class Handle {
 public:
  Handle() = default;
  /// Takes over what is in a caller's cell, if there is a cell.
  explicit Handle(std::uintptr_t* cell) : handle_{cell ? std::exchange(*cell, 0) : 0} {}
  Handle(Handle&& other) noexcept : handle_{other.release()} {}
  ~Handle() {
    if (handle_ != 0) {
      close(handle_);
    }
  }

  std::uintptr_t get() const { return handle_; }
  /// For the call that creates the object to fill.
  std::uintptr_t* cell() { return &handle_; }
  [[nodiscard]] std::uintptr_t release() { return std::exchange(handle_, 0); }

 private:
  std::uintptr_t handle_ = 0;
};

inline bool releaseContext(HCRYPTPROV context) { return CryptReleaseContext(context, 0); }

using Context = Handle<releaseContext>;
using Key = Handle<CryptDestroyKey>;
using Hash = Handle<CryptDestroyHash>;

Context acquire(Line line, const char* label, std::uint32_t flags);
/// A context without a container.
inline Context acquireVerifyContext(Line line) { return acquire(line, nullptr, CRYPT_VERIFYCONTEXT); }

Hash makeHash(Line line, const Context& context, ALG_ID algorithm, const Key& key = {});
void addData(Line line, HCRYPTHASH hash, ByteView data);
/// Finishes a hash or a MAC whose value has as many bytes as `output`.
void readValue(Line line, const Hash& hash, MutableByteView output);

void setNumber(Line line, const Key& key, std::uint32_t parameter, std::uint32_t value);

}  // namespace krsdk::bridge
