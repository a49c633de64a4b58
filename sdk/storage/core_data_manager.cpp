#include "sdk/storage/core_data_manager.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <krsdk/error.h>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "sdk/common/housekeeping.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

std::vector<std::filesystem::path> filesOf(const std::filesystem::path& store) {
  return {store, appendingPathSuffix(store, "-shm"), appendingPathSuffix(store, "-wal")};
}

}  // namespace

CoreDataManager& CoreDataManager::shared() {
  static Immortal<CoreDataManager> manager;
  // Held across the fork, so that no statement is under way in the connection that the child inherits.
  [[maybe_unused]] static const int noticingForks = registerForkHandlers(
      [] { manager->mutex_.lock(); }, [] { manager->mutex_.unlock(); }, [] { manager->noticeFork(); });
  return *manager;
}

namespace {

// Made and registered at load, before any thread can fork: a child forked while another thread made them would wait
// for that thread for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (CoreDataManager::shared(), true);

}  // namespace

void CoreDataManager::noticeFork() {
  // The forking thread held it, and in the child that thread has another ID, which an unlock would not match.
  std::construct_at(&mutex_);
  isInherited_ = table_.has_value();
}

void CoreDataManager::loadPersistentStore(const std::filesystem::path& path) {
  const DeferredLog deferred;
  const std::scoped_lock lock{mutex_};
  if (std::exchange(isFirstLoad_, false)) {
    logDebug(Category::storage, "Looking for the Managed Object Model file");
    logDebug(Category::storage, "Making the Persistent Store Coordinator");
  }
  logDebug(Category::storage, "Loading persistent store");
  try {
    std::filesystem::path file = absolute(path);
    requestedPaths_.insert(file);
    UserTable table{file};
    logDebug(Category::storage, "Making the Managed Object Context");
    table_ = std::move(table);
    path_ = std::move(file);
    isInherited_ = false;
  } catch (const std::runtime_error& error) {
    logError(Category::storage, "Couldn't add persistent store. {}", error.what());
  }
}

bool CoreDataManager::destroyPersistentStore() {
  const DeferredLog deferred;
  const std::scoped_lock lock{mutex_};
  if (!table_) {
    return false;
  }
  table_.reset();
  isInherited_ = false;
  bool isGone = true;
  for (const std::filesystem::path& file : filesOf(path_)) {
    std::error_code error;
    remove(file, error);
    isGone = isGone && !exists(file, error) && !error;
  }
  return isGone;
}

bool CoreDataManager::isAnyStoreLeft() {
  const std::scoped_lock lock{mutex_};
  return std::ranges::any_of(requestedPaths_, [](const std::filesystem::path& store) {
    return std::ranges::any_of(filesOf(store), [](const std::filesystem::path& file) {
      std::error_code error;
      return exists(file, error) || error;  // One that cannot be seen may be there.
    });
  });
}

UserTable& CoreDataManager::table() {
  if (std::exchange(isInherited_, false)) {
    // SQLite's connection must not be carried across a fork. Closing it here releases none of the parent's locks.
    table_.reset();
    try {
      table_.emplace(path_);
    } catch (const std::runtime_error& error) {
      logError(Category::storage, "Couldn't add persistent store. {}", error.what());
    }
  }
  if (!table_) {
    if (path_.empty()) {
      throwIfFoldersRefused();  // The reason that the host must hear, if it is why no store could be loaded.
    }
    throw KRError{KRError::storageNotInitialized};
  }
  return *table_;
}

}  // namespace krsdk
