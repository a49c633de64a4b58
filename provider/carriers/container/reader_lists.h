#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/base/fork_safe_mutex.h"
#include "provider/carriers/modules/list.h"

namespace krsdk::csp {

/// The configured readers, registered.
struct ReaderList {
  ModuleList registry;  ///< Null until the list is first used.
  std::chrono::steady_clock::time_point next_refresh;
  bool refresh_requested = false;  ///< Whether or not it is time.
};

/// A list goes back to the pool when its last holder lets go.
using ReaderListRef = std::shared_ptr<ReaderList>;

struct ReaderListSettings {
  /// Each search gets a list of its own, and sees readers that have been plugged in since.
  bool dynamic = false;
  std::chrono::milliseconds refresh_period{100};
  std::size_t pool_size = 10;  ///< With none, each search registers the readers for itself.
};

/// Spares each open the registration of every reader. Any thread may use it.
class ReaderLists {
 public:
  explicit ReaderLists(const ReaderListSettings& settings);

  /// A list in which to look for a container, given whatever its name says about the reader and the carrier type.
  /// `NTE_KEYSET_ENTRY_BAD` if that is a built-in reader which is not configured.
  Expected<ReaderListRef> kcar_open_rdr_list(std::string_view reader = {}, std::string_view carrier_type = {});

  /// Brings a dynamic list up to date, if it is due.
  Status kcar_refresh_rdr_list(ReaderList& list) const;

 private:
  struct PooledList {
    ReaderList list;
    std::atomic<bool> in_use = false;
  };

  Status get_fullfilled_rdr_list(ReaderList& list) const;
  Expected<ReaderListRef> shared_list();
  Expected<ReaderListRef> single_reader_list(std::string_view reader) const;
  ReaderListRef free_list();
  void schedule_refresh(ReaderList& list) const;
  void notice_fork();

  ReaderListSettings settings_;
  /// Held while the shared list is filled, which may take long, so a fork does not wait for it.
  std::mutex mutex_;
  /// Held briefly, around the look for a fork.
  ForkSafeMutex fork_check_;
  pid_t process_ = ::getpid();
  std::vector<PooledList> pool_;
};

}  // namespace krsdk::csp
