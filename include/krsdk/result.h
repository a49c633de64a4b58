#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace krsdk {

/// The outcome of an operation: its value, or the exception that it failed with.
template <typename T>
class Result {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  static Result success(Stored value = {}) { return Result{std::move(value), nullptr}; }
  static Result failure(std::exception_ptr error) { return Result{std::nullopt, std::move(error)}; }

  /// Runs `work` and keeps what it returns or throws.
  template <typename Work>
  static Result of(Work&& work) {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        return success();
      } else {
        return success(work());
      }
    } catch (...) {
      return failure(std::current_exception());
    }
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  /// The value; throws the error if there is none.
  T get() const {
    if (!value_) {
      std::rethrow_exception(error_);
    }
    if constexpr (!std::is_void_v<T>) {
      return *value_;
    }
  }

  /// Null after success.
  std::exception_ptr error() const { return error_; }

 private:
  Result(std::optional<Stored> value, std::exception_ptr error) : value_{std::move(value)}, error_{std::move(error)} {}

  std::optional<Stored> value_;
  std::exception_ptr error_;
};

}  // namespace krsdk
