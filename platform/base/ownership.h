#pragma once

#include <memory>
#include <utility>

namespace krsdk {

template <auto release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* object) const {
    release(object);
  }
};

/// Owns an object of a C library: `Owned<BIGNUM, BN_clear_free>`.
template <typename T, auto release>
using Owned = std::unique_ptr<T, ReleaseWith<release>>;

/// Runs an action on the way out of a scope, unless it is dismissed first.
template <typename Action>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_{std::move(action)} {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) {
      action_();
    }
  }

  void dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace krsdk
