#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "provider/support/status.h"

namespace krsdk::csp {

/// The records of the windows that are being shown. A window's callbacks bring a record's address, which is trusted
/// only as long as it is found here. Any thread may use it.
class WindowRegistry {
 public:
  void add_elem_fcd_cache(std::shared_ptr<void> record);

  /// The record at `address`, which counts as busy for as long as the result is held. Null if there is none.
  std::shared_ptr<void> use(const void* address);

  /// Unregisters a record, so that no callback can reach it any more, and returns once the last one that did has let
  /// go: a callback may be using what the window's opener is about to free. One that outlasts `patience` is traced.
  Status free_elem_fcd_cache(const void* address, std::chrono::milliseconds patience = kReleasePatience);

  /// How long a callback may take after its window has closed before that is worth a trace.
  static constexpr std::chrono::milliseconds kReleasePatience{19 * 250};

 private:
  struct Element {
    std::shared_ptr<void> record;
    std::mutex mutex;
    std::condition_variable idle;
    unsigned users = 0;
  };

  std::mutex mutex_;
  std::map<const void*, std::shared_ptr<Element>> elements_;
};

}  // namespace krsdk::csp
