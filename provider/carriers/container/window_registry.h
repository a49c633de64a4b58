#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/fork_safe_mutex.h"
#include "provider/support/status.h"

namespace krsdk::csp {

/// A handle that this process has never given out before and never gives out again, for whatever a plug-in is handed
/// to bring back: a window, a list or an item of one. It is a number, not an address, so that what a late caller
/// brings can never name something that took the place of what it had been given. Any thread may ask for one.
const void* new_window_handle();

/// The records of the windows that are being shown. A window's callbacks bring a record's handle, which counts only as
/// long as it is found here. Any thread may use it.
class WindowRegistry {
 public:
  /// Registers a record, and gives the handle that its window's callbacks bring.
  void* add_elem_fcd_cache(std::shared_ptr<void> record);

  /// The record with `handle`, which counts as busy for as long as the result is held. Null if there is none, and in a
  /// forked child for a record of the parent's: its window and callbacks are the parent's, and a thread of the parent
  /// may have held the record's lock at the fork.
  std::shared_ptr<void> use(const void* handle);

  /// Unregisters a record, so that no callback can reach it any more, and returns once the last one that did has let
  /// go: a callback may be using what the window's opener is about to free. One that outlasts `patience` is traced. In
  /// a child that the host forked inside the window, it waits for none: its callbacks are the parent's threads.
  Status free_elem_fcd_cache(const void* handle, std::chrono::milliseconds patience = kReleasePatience);

  /// How long a callback may take after its window has closed before that is worth a trace.
  static constexpr std::chrono::milliseconds kReleasePatience{19 * 250};

 private:
  struct Element {
    std::shared_ptr<void> record;
    std::mutex mutex;
    std::condition_variable idle;
    unsigned users = 0;
    pid_t process = ::getpid();
  };

  ForkSafeMutex mutex_;  ///< Held briefly: a forked child shows windows of its own.
  std::map<const void*, std::shared_ptr<Element>> elements_;
};

}  // namespace krsdk::csp
