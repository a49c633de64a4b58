#include "sdk/common/housekeeping.h"

#include <cerrno>

#include <krsdk/file_error.h>

#include "platform/base/files.h"
#include "platform/services.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

namespace fs = std::filesystem;

bool isPresent(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

/// Fails silently. A file that is still being written is a fetch's, in this process or another, which stores it next.
void removeEntry(const fs::path& entry) {
  try {
    if (isPendingFile(entry)) {
      removeIfAbandoned(entry);
    } else {
      fs::remove_all(entry);
    }
  } catch (const std::exception&) {
    // What cannot be removed stays until the next clearing.
  }
}

}  // namespace

fs::path cachesFolderPath() { return platform::app()->cachesDirectory() / "kr"; }

fs::path sdkCachesDirectory() { return createOwnDirectories(cachesFolderPath()); }

void clearCachesFolder() {
  try {
    // What lies in another user's folder is not ours to remove. A link among the entries is removed, not followed.
    const fs::path folder = checkOwnFolder(cachesFolderPath());
    for (const fs::directory_entry& entry : fs::directory_iterator{folder}) {
      removeEntry(entry.path());
    }
  } catch (const std::exception&) {
    // No folder, or none of ours, so nothing to clear.
  }
}

void reportRefusedFolders() {
  for (const auto folder :
       {+[] { return platform::app()->documentsDirectory(); }, +[] { return cachesFolderPath(); }}) {
    try {
      checkOwnFolder(folder());
    } catch (const UntrustedFolder& refused) {
      logError(Category::storage, "{}", refused.message());
    } catch (const std::exception&) {
      // A folder that cannot be told or checked fails where it is used.
    }
  }
}

void throwIfFoldersRefused() {
  try {
    const fs::path documents = platform::app()->documentsDirectory();
    checkOwnFolder(documents);
    checkOwnFolder(documents / "gostcsp" / "etc");
  } catch (const UntrustedFolder&) {
    throw;
  } catch (const std::exception&) {
    // Not refused, only missing or not to be told: the caller's own report stands.
  }
}

fs::path appendingPathSuffix(fs::path path, std::string_view suffix) { return path += suffix; }

void excludeFromBackup(const fs::path& path) {
  const std::string name = path.filename();
  try {
    if (!isPresent(path)) {
      throw std::runtime_error{"File or folder not found"};
    }
    platform::app()->excludeFromBackup(path);
    logDebug(Category::storage, "{} is excluded from backup and hidden", name);
  } catch (const std::exception& error) {
    logError(Category::storage, "Unable to exclude and hide {} from backup. {}", name, error.what());
  }
}

void excludeDatabaseFromBackup(const fs::path& store) {
  if (isPresent(store)) {
    for (const std::string_view suffix : {"", "-shm", "-wal"}) {
      excludeFromBackup(appendingPathSuffix(store, suffix));
    }
  }
}

void excludeProviderFolderFromBackup() {
  try {
    excludeFromBackup(platform::documentsDirectory() / "gostcsp");
  } catch (const std::exception& error) {
    logError(Category::storage, "Could not exclude gostcsp folder from backup due to error: {}", error.what());
  }
}

FileStream openFile(const fs::path& path, std::string_view mode) {
  const std::string closedOnExec = std::string{mode} + 'e';
  FileStream file{std::fopen(path.c_str(), closedOnExec.c_str())};
  if (!file) {
    throw FileError::fromErrno(errno);
  }
  return file;
}

}  // namespace krsdk
