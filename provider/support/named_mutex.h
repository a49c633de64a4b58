#pragma once

#include <memory>
#include <string_view>

#include "provider/support/status.h"

namespace krsdk::csp {

enum class MutexScope {
  Device,   ///< Every process that uses the data directory. A holder that dies blocks nobody.
  Process,  ///< The threads of this process only.
};

/// A recursive mutex that is shared by everyone who opens its name.
class NamedMutex {
 public:
  /// Waits for the mutex. The same thread must unlock it.
  Status lock();
  void unlock();

  struct Shared;

 private:
  friend Expected<NamedMutex> ubi_mutex_open(std::string_view name, MutexScope scope);
  explicit NamedMutex(std::shared_ptr<Shared> shared) : shared_{std::move(shared)} {}

  std::shared_ptr<Shared> shared_;
};

/// `name` may hold any bytes and have any length: it is escaped before it names a lock file.
Expected<NamedMutex> ubi_mutex_open(std::string_view name, MutexScope scope = MutexScope::Device);

/// Holds a named mutex while it lives.
class [[nodiscard]] NamedMutexLock {
 public:
  NamedMutexLock(NamedMutexLock&& other) noexcept : mutex_{std::exchange(other.mutex_, std::nullopt)} {}
  NamedMutexLock& operator=(NamedMutexLock other) noexcept {
    std::swap(mutex_, other.mutex_);
    return *this;
  }
  ~NamedMutexLock();

 private:
  friend Expected<NamedMutexLock> ubi_mutex_lock(NamedMutex mutex);
  explicit NamedMutexLock(NamedMutex locked) : mutex_{std::move(locked)} {}

  std::optional<NamedMutex> mutex_;
};

Expected<NamedMutexLock> ubi_mutex_lock(NamedMutex mutex);
/// Opens and locks in one step.
Expected<NamedMutexLock> ubi_mutex_lock(std::string_view name, MutexScope scope = MutexScope::Device);

}  // namespace krsdk::csp
