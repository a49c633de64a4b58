#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "provider/carriers/container/carrier_names.h"
#include "provider/carriers/container/carrier_ref.h"

namespace krsdk::csp {

inline constexpr std::size_t kMaxCarrierCacheSize = 256;

/// Whether `cached` is the container that `wanted` describes.
bool check_this_carrier(const current_params& cached, const CarrierNames& wanted);

/// The open containers of each user, so that all who open one share one object, and a few that nobody holds any more.
/// It takes no object's mutex, and frees no object under its own.
///
/// A forked child drops the objects that a thread of its parent held at the fork, and opens such a container afresh.
class CarrierCache {
 public:
  /// `idle_limit` is how many objects without a holder are kept for each SID.
  explicit CarrierCache(std::size_t idle_limit);
  CarrierCache(const CarrierCache&) = delete;
  CarrierCache& operator=(const CarrierCache&) = delete;

  /// Null if the container is not cached.
  CarrierRef find_current_params_in_cache(const std::string& sid, const CarrierNames& wanted);

  /// A reference to `carrier`, or to an equal object that has entered the cache since it was searched.
  CarrierRef put_current_params_to_cache(const std::shared_ptr<current_params>& carrier);

  /// No open finds this object again. It lives on for its holders.
  void remove_current_params_from_cache(const current_params& carrier);

  /// Sets the idle limit of one SID, and frees the oldest objects beyond it.
  void sync_current_params_cache_by_size(const std::string& sid, std::size_t idle_limit);
  /// The same for every SID that starts with this letter.
  void sync_all_caches_by_size(char sid_kind, std::size_t idle_limit);

  /// Every object in the cache, held or idle.
  std::vector<std::shared_ptr<current_params>> cached_objects();

  void clear();

 private:
  struct Loan;

  struct Entry {
    std::shared_ptr<current_params> object;
    std::weak_ptr<Loan> loan;
    std::uint64_t loans = 0;
  };
  using Entries = std::list<Entry>;

  struct User {
    std::size_t idle_limit = 0;
    Entries in_use;
    Entries idle;  ///< The oldest comes last.
  };

  /// Under the lock, before anything else: in a forked child, forgets the objects that another thread holds.
  void notice_fork();
  CarrierRef find_same_params(User& user, const CarrierNames& wanted);
  CarrierRef lend(Entry& entry);
  void take_back(const Loan& loan);
  static void trim(User& user, Entries& evicted);

  std::size_t idle_limit_;
  ForkSafeMutex mutex_;
  pid_t process_;  ///< Whose objects they are.
  std::map<std::string, User> users_;
  /// What a forked child has dropped. Neither closed nor freed: their holders were in the middle of work with them.
  Immortal<Entries> abandoned_;
};

}  // namespace krsdk::csp
