#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <krsdk/krsdk.h>

#include "tests/support/fakes.h"

namespace krsdk::test {

/// Deletes the user on a thread of its own while a call for the person is held, and is made once the deletion says
/// that it waits for that call, or has returned without waiting. Call `join` once the held call may go on.
class WaitingDeletion {
 public:
  explicit WaitingDeletion(const KRUser& user) {
    onLogLine("Waiting for the work of the user " + user.userID + " to end", waitsOrReturned_);
    thread_ = std::thread{[this, user] {
      KRUsersManager::deleteUser(user);
      returned_ = true;
      waitsOrReturned_();
    }};
    waitsOrReturned_.await();
  }
  WaitingDeletion(const WaitingDeletion&) = delete;
  WaitingDeletion& operator=(const WaitingDeletion&) = delete;
  ~WaitingDeletion() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  /// Whether the deletion returned before it came to wait.
  bool returnedAtOnce() const { return returned_; }
  void join() { thread_.join(); }

 private:
  std::atomic<bool> returned_ = false;
  Signal waitsOrReturned_;
  std::thread thread_;
};

}  // namespace krsdk::test
