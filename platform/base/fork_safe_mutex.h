#pragma once

#include <mutex>

namespace krsdk {

/// A mutex that a fork never leaves held in the child.
///
/// A forked child has the calling thread alone, so a lock that another thread of the parent held at the fork would stay
/// held for ever. Before a fork the forking thread takes every one of these, so that the child sees no state half
/// changed, and both processes then release them.
///
/// So a fork waits for each holder: hold one briefly, and never while waiting on a host, a reader, another process or
/// the network. They may nest among themselves in any order, but a thread that holds one neither makes nor destroys
/// another, and never forks.
class ForkSafeMutex {
 public:
  ForkSafeMutex();
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;
  ~ForkSafeMutex();

  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  friend struct ForkSafeMutexes;

  std::mutex mutex_;
  ForkSafeMutex* previous_ = nullptr;
  ForkSafeMutex* next_ = nullptr;
};

}  // namespace krsdk
