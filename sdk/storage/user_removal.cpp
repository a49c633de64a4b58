#include "sdk/storage/user_removal.h"

#include <krsdk/error.h>

#include "sdk/events/event_reports.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/storage/storage_manager.h"

namespace krsdk {
namespace {

struct RemovedUser {
  KRUser user;
  /// Signs the report. Nothing if the user had no entry, or its key could not be decrypted.
  std::optional<SecretBytes> kAuth;
};

std::optional<SecretBytes> storedAuthKey(const KRUser& user) {
  const auto entity = StorageManager::fetchEntity(user);
  if (!entity || entity->keyAuth.empty()) {
    return std::nullopt;
  }
  try {
    return entity->unwrap(entity->keyAuth);
  } catch (const KRError&) {
    return std::nullopt;
  }
}

RemovedUser remove(const KRUser& user) {
  RemovedUser removed{user, storedAuthKey(user)};
  StorageManager::removeUser(user);
  return removed;
}

void report(const RemovedUser& removed) {
  if (removed.kAuth) {
    HandlesManager::shared().addHandle(*removed.kAuth, HandleType::kAuth, removed.user);
    reportEvent(UserDeletionEventInteraction{removed.user});
  }
}

}  // namespace

void removeUserAndReport(const KRUser& user) { report(remove(user)); }

void removeAllUsersAndReport() {
  std::vector<RemovedUser> removedUsers;
  for (const KRUser& user : StorageManager::fetchUsers()) {
    try {
      removedUsers.push_back(remove(user));
    } catch (const std::exception&) {
      // One user who cannot be removed must not keep the others.
    }
  }
  // The pair goes after the stored keys have been decrypted with it, and before it could encrypt the reports' handles.
  KeysManager::removeLocalKeyPair();
  for (const RemovedUser& removed : removedUsers) {
    report(removed);
  }
}

}  // namespace krsdk
