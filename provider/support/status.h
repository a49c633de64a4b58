#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include <krsdk/csp/errors.h>

namespace krsdk::csp {

/// The outcome of a provider operation: `ERROR_SUCCESS` or another code of <krsdk/csp/errors.h>.
class [[nodiscard]] Status {
 public:
  constexpr Status(std::uint32_t code = ERROR_SUCCESS) : code_{code} {}
  /// `return false;` would read as success.
  Status(bool) = delete;

  constexpr bool ok() const { return code_ == ERROR_SUCCESS; }
  constexpr bool failed() const { return !ok(); }
  constexpr std::uint32_t code() const { return code_; }

  friend constexpr bool operator==(Status, Status) = default;

 private:
  std::uint32_t code_;
};

/// A value, or the reason why there is none.
///
/// Both are returned as they are: `return key;` or `return NTE_BAD_KEY;`. The codes have a type of their own, so this
/// holds for an `Expected<std::uint32_t>` too.
template <typename T>
class [[nodiscard]] Expected {
 public:
  /// A failure without a code is reported as `NTE_FAIL`.
  Expected(Status failure) : status_{failure.ok() ? Status{NTE_FAIL} : failure} {}
  Expected(CspError failure) : Expected{Status{failure}} {}

  template <typename From = T>
  Expected(From&& value) requires(std::is_convertible_v<From, T> && !std::is_same_v<std::decay_t<From>, CspError> &&
                                  !std::is_same_v<std::decay_t<From>, Expected>)
      : value_{std::in_place, std::forward<From>(value)} {}

  bool ok() const { return value_.has_value(); }
  bool failed() const { return !ok(); }
  Status status() const { return status_; }

  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return *std::move(value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  T value_or(T fallback) const { return ok() ? *value_ : std::move(fallback); }

 private:
  Status status_;
  std::optional<T> value_;
};

inline Status status_of(Status status) { return status; }

template <typename T>
Status status_of(const Expected<T>& expected) {
  return expected.status();
}

}  // namespace krsdk::csp

/// Leaves the function with the code of a failed `Status` or `Expected`.
#define RETURN_IF_FAILED(...)                                                                          \
  do {                                                                                                 \
    if (const ::krsdk::csp::Status status_ = ::krsdk::csp::status_of(__VA_ARGS__); status_.failed()) { \
      return status_;                                                                                  \
    }                                                                                                  \
  } while (false)

/// `ASSIGN_OR_RETURN(const auto header, read_header(...));` takes the value of an `Expected`, or returns its code.
#define ASSIGN_OR_RETURN(target, ...) KRSDK_ASSIGN_OR_RETURN(KRSDK_JOIN(expected_, __LINE__), target, __VA_ARGS__)

// NOLINTBEGIN(bugprone-macro-parentheses): the target is a declaration.
#define KRSDK_ASSIGN_OR_RETURN(expected, target, ...) \
  auto expected = (__VA_ARGS__);                      \
  if (expected.failed()) {                            \
    return expected.status();                         \
  }                                                   \
  target = *std::move(expected)
// NOLINTEND(bugprone-macro-parentheses)
#define KRSDK_JOIN(a, b) KRSDK_JOIN_EXPANDED(a, b)
#define KRSDK_JOIN_EXPANDED(a, b) a##b
