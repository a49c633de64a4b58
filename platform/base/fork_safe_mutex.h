#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace krsdk {

namespace detail {

/// What the fork handlers see of a fork-safe lock: each one that lives is on their list.
class ForkSafeLock {
 public:
  ForkSafeLock(const ForkSafeLock&) = delete;
  ForkSafeLock& operator=(const ForkSafeLock&) = delete;

 protected:
  ForkSafeLock() = default;
  virtual ~ForkSafeLock() = default;

  void enrol();
  void withdraw();

 private:
  friend struct ForkSafeLocks;

  virtual void lock_for_fork() = 0;
  virtual bool try_lock_for_fork() = 0;
  virtual void unlock_in_parent() = 0;
  virtual void renew_in_child() = 0;

  ForkSafeLock* previous_ = nullptr;
  ForkSafeLock* next_ = nullptr;
};

}  // namespace detail

/// A mutex that a fork never leaves held in the child.
///
/// A forked child has the calling thread alone, so a lock that another thread of the parent held at the fork would stay
/// held for ever. Before a fork the forking thread takes every one of these, so that the child sees no state half
/// changed; the parent then releases them, and the child gets them afresh.
///
/// So a fork waits for each holder: hold one briefly, and never while waiting on a host, a reader, another process or
/// the network. They may nest among themselves in any order, but a thread that holds one neither makes nor destroys
/// another, and never forks. One may be held around a call into libcrypto, never taken inside one (`InLibcrypto`).
template <typename Mutex>
class ForkSafe final : detail::ForkSafeLock {
 public:
  ForkSafe() { enrol(); }
  ~ForkSafe() override { withdraw(); }

  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

  // For a shared mutex only.
  void lock_shared() { mutex_.lock_shared(); }
  void unlock_shared() { mutex_.unlock_shared(); }

 private:
  void lock_for_fork() override { mutex_.lock(); }
  bool try_lock_for_fork() override { return mutex_.try_lock(); }
  void unlock_in_parent() override { mutex_.unlock(); }
  /// A lock that checks its owner would not let the child's thread, which has a new id, release it.
  void renew_in_child() override { std::construct_at(&mutex_); }

  Mutex mutex_;
};

using ForkSafeMutex = ForkSafe<std::mutex>;
using ForkSafeSharedMutex = ForkSafe<std::shared_mutex>;

}  // namespace krsdk
