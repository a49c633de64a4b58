#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace krsdk {

/// A static that is never destroyed.
///
/// Background work is joined while the process exits, and a host may call us from its own static destructors, so
/// every process-wide value with a destructor is held like this:
///
///     static Immortal<Atomic<Table>> table;
///     return table->load();
template <typename T>
class Immortal {
 public:
  template <typename... Arguments>
  explicit Immortal(Arguments&&... arguments) : value_{new (storage_) T(std::forward<Arguments>(arguments)...)} {}
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  alignas(T) std::byte storage_[sizeof(T)];
  T* value_;
};

}  // namespace krsdk
