#include "sdk/storage/user_removal.h"

#include <krsdk/error.h>

#include "sdk/events/event_reports.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/storage/core_data_manager.h"
#include "sdk/storage/storage_manager.h"
#include "sdk/storage/user_presence.h"

namespace krsdk {
namespace {

struct RemovedUser {
  KRUser user;
  /// Whether this removal took the entry off the list.
  bool wasListed = false;
  /// Signs the report. Nothing if the user had no entry, or its key could not be decrypted.
  std::optional<SecretBytes> kAuth;
};

/// Of the entry that the removal took off the list, so that two processes removing one user report it once.
std::optional<SecretBytes> authKeyOf(const std::optional<KRUserEntity>& listed) {
  if (!listed || listed->keyAuth.empty()) {
    return std::nullopt;
  }
  try {
    return listed->unwrap(listed->keyAuth);
  } catch (const KRError&) {
    return std::nullopt;
  }
}

RemovedUser remove(const KRUser& user) {
  const auto listed = StorageManager::removeUser(user);
  return {.user = user, .wasListed = listed.has_value(), .kAuth = authKeyOf(listed)};
}

/// A store that cannot be read is as good as none: nothing is removed, so that no user is left without keys.
std::vector<KRUserEntity> listedEntries(UserTable& table) {
  try {
    return table.fetchListed();
  } catch (const std::runtime_error&) {
    throw KRError{KRError::storageNotInitialized};
  }
}

void report(const RemovedUser& removed) {
  if (removed.kAuth) {
    reportEvent(UserDeletionEventInteraction{removed.user, *removed.kAuth});
  }
}

}  // namespace

void removeUserAndReport(const KRUser& user) {
  std::optional<RemovedUser> removed;
  removeOnceIdle(user, [&] { removed = remove(user); });
  report(*removed);
  // A renewal, here or in another process, may have replaced the user before it could be removed. The deletion was
  // meant for the user whom the server now knows: the renewed one.
  if (!removed->wasListed) {
    if (const auto successor = StorageManager::fetchSuccessor(user)) {
      removeUserAndReport(*successor);
    }
  }
}

void removeAllUsersAndReport() {
  // All under the store's lock: no user can be stored between the listing and the deletion of the files, and no pair
  // goes while a stored entry might still need it.
  const std::vector<RemovedUser> removedUsers = CoreDataManager::shared().performAndWait([](UserTable& table) {
    std::vector<RemovedUser> removed;
    for (const KRUserEntity& entity : listedEntries(table)) {
      if (const auto user = readUser(entity)) {
        try {
          removed.push_back(remove(*user));
        } catch (const std::exception&) {
          // One user who cannot be removed must not keep the others.
        }
      }
    }
    // The pair goes after the stored keys have been decrypted with it, and before it could encrypt the reports'
    // handles. While a store file is left, it may list a user whose keys the pair still protects.
    if (CoreDataManager::shared().destroyPersistentStore() && !CoreDataManager::shared().isAnyStoreLeft()) {
      KeysManager::removeLocalKeyPair();
    }
    return removed;
  });
  for (const RemovedUser& removed : removedUsers) {
    report(removed);
  }
}

}  // namespace krsdk
