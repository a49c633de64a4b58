#pragma once

#include <atomic>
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
/// another, and never forks. One may be held around a call into a library whose locks are not ours
/// (`InForeignLibrary`), never taken inside one.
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

/// A mutex that a fork does not wait for, and that the child gets afresh.
///
/// For a lock held around a long wait (a card's commands, a person's touches, another process's lock), which a fork
/// cannot wait for. What it guards must be whole for the child without it: files written beside and switched, or state
/// that the child checks with `wasHeldAtFork()` and sets up again before it trusts it. As with `ForkSafe`, a thread
/// that holds one never forks, and one that holds a `ForkSafe` lock neither makes nor destroys one.
template <typename Mutex>
class RenewedInChild final : detail::ForkSafeLock {
 public:
  RenewedInChild() { enrol(); }
  ~RenewedInChild() override { withdraw(); }

  void lock() {
    mutex_.lock();
    holds_.fetch_add(1, std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) {
      return false;
    }
    holds_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    holds_.fetch_sub(1, std::memory_order_relaxed);
    mutex_.unlock();
  }

  /// In a forked child: whether a thread of the parent held it at the fork, and so may have left what it guards half
  /// changed. Stays so until `settled()`.
  [[nodiscard]] bool wasHeldAtFork() const { return heldAtFork_.load(std::memory_order_relaxed); }
  /// Says that the holder has set up again what the parent's thread left.
  void settled() { heldAtFork_.store(false, std::memory_order_relaxed); }

 private:
  void lock_for_fork() override {}
  bool try_lock_for_fork() override { return true; }
  void unlock_in_parent() override {}
  void renew_in_child() override {
    // A thread caught between taking the mutex and counting itself had changed nothing yet, and one caught between
    // uncounting and releasing had finished.
    heldAtFork_.store(heldAtFork_.load(std::memory_order_relaxed) || holds_.load(std::memory_order_relaxed) > 0,
                      std::memory_order_relaxed);
    holds_.store(0, std::memory_order_relaxed);
    std::construct_at(&mutex_);
  }

  Mutex mutex_;
  std::atomic<int> holds_{0};
  std::atomic<bool> heldAtFork_{false};
};

/// Registers handlers of a fork as `pthread_atfork` does, around those of the fork-safe locks: `prepare` runs before
/// they are taken, so it may take a lock that is held around them, and the others after they are released or renewed.
///
/// Call it at load, from the initialiser of a namespace-scope value, and make there whatever the handlers use: a fork
/// during a static's first use would leave the child waiting for ever for a thread that it has not.
int registerForkHandlers(void (*prepare)(), void (*inParent)(), void (*inChild)());

}  // namespace krsdk
