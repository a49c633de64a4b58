#pragma once

#include <mutex>
#include <set>
#include <type_traits>

#include "sdk/logging/log.h"
#include "sdk/storage/user_table.h"

namespace krsdk {

/// Holds the open user store, and lets one thread at a time work on it. What is logged meanwhile reaches the host's
/// logger once the store is free again: a logger may wait for another thread's storage work, though not for a removal
/// of a user, which waits for the work under way for the user (see `KRLoggerProtocol`).
///
/// A fork waits for the storage work under way, and the child opens the store afresh before it first uses it.
class CoreDataManager {
 public:
  static CoreDataManager& shared();

  /// Takes the place of any earlier store. A failure is logged, and leaves the earlier one in use.
  void loadPersistentStore(const std::filesystem::path& path);
  /// Closes the store and deletes its files, as far as it can. True if none of them is left; false too if no store
  /// was loaded.
  bool destroyPersistentStore();
  /// Whether a file is left of any store that this process was asked to load, whether it loaded or was refused. A
  /// refused one may hold users of a newer SDK, whose keys the local key pair protects.
  bool isAnyStoreLeft();

  /// Gives the result of `work(table)`. Calls may nest. Throws `storageNotInitialized` if no store is loaded, or
  /// `UntrustedFolder` if none ever was and the Documents folder is another user's.
  template <typename Work>
  auto performAndWait(Work work) {
    const DeferredLog deferred;
    const std::scoped_lock lock{mutex_};
    return work(table());
  }

  /// The same in one transaction of the table (see `UserTable::Transaction`): a read-and-change that no other process
  /// can come between. Work that must be durable in steps, such as a change of password, makes one for each step.
  template <typename Work>
  auto changeAndWait(Work work) {
    return performAndWait([&](UserTable& table) {
      UserTable::Transaction transaction{table};
      if constexpr (std::is_void_v<decltype(work(table))>) {
        work(table);
        transaction.commit();
      } else {
        auto result = work(table);
        transaction.commit();
        return result;
      }
    });
  }

 private:
  UserTable& table();
  /// In a forked child.
  void noticeFork();

  std::recursive_mutex mutex_;
  std::optional<UserTable> table_;
  std::filesystem::path path_;
  /// Opened by the parent of this process.
  bool isInherited_ = false;
  std::set<std::filesystem::path> requestedPaths_;
  bool isFirstLoad_ = true;
};

}  // namespace krsdk
