#include "sdk/storage/core_data_manager.h"

#include <utility>

#include <krsdk/error.h>

#include "platform/base/immortal.h"
#include "sdk/common/housekeeping.h"
#include "sdk/logging/log.h"

namespace krsdk {

CoreDataManager& CoreDataManager::shared() {
  static Immortal<CoreDataManager> manager;
  return *manager;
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
    UserTable table{file};
    logDebug(Category::storage, "Making the Managed Object Context");
    table_ = std::move(table);
    path_ = std::move(file);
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
  bool isGone = true;
  for (const std::string_view suffix : {"", "-shm", "-wal"}) {
    const std::filesystem::path file = appendingPathSuffix(path_, suffix);
    std::error_code error;
    remove(file, error);
    isGone = isGone && !exists(file, error) && !error;
  }
  return isGone;
}

UserTable& CoreDataManager::table() {
  if (!table_) {
    throw KRError{KRError::storageNotInitialized};
  }
  return *table_;
}

}  // namespace krsdk
