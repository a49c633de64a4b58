#include "sdk/storage/storage_manager.h"

#include <algorithm>
#include <set>

#include <krsdk/error.h>

#include "sdk/common/settings.h"
#include "sdk/events/event_reports.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/logging/log.h"
#include "sdk/storage/core_data_manager.h"
#include "sdk/storage/password_change.h"
#include "sdk/storage/user_work_lock.h"
#include "sdk/time/time_manager.h"

namespace krsdk {
namespace {

double now() { return timeIntervalSince1970(TimeManager::now()); }

/// What a registration has left in the handle cache for the entry.
struct Registration {
  explicit Registration(const KRUser& user)
      : deviceToken{HandlesManager::shared().findHandle(HandleType::deviceToken, user)},
        publicKey{HandlesManager::shared().findHandle(HandleType::publicKey, user)} {}

  void copyTo(KRUserEntity& entity) const {
    if (deviceToken) {
      entity.registeredDeviceToken = deviceToken->text();
    }
    if (publicKey) {
      entity.publicKey = publicKey->text();
    }
  }

  /// Only once the entry is safe, so that a save which failed can be repeated.
  void removeHandles(const KRUser& user) const {
    if (deviceToken) {
      HandlesManager::shared().removeHandle(HandleType::deviceToken, user);
    }
    if (publicKey) {
      HandlesManager::shared().removeHandle(HandleType::publicKey, user);
    }
  }

  std::optional<SecretBytes> deviceToken;
  std::optional<SecretBytes> publicKey;
};

UserKeys activatedKeys(const KRUser& user) {
  auto kAuth = HandlesManager::shared().findHandle(HandleType::kAuth, user);
  auto kHMAC = HandlesManager::shared().findHandle(HandleType::kHMAC, user);
  if (!kAuth || !kHMAC) {
    throw KRError{KRError::userIsNotActivated};
  }
  return {.kAuth = std::move(*kAuth), .kHMAC = std::move(*kHMAC)};
}

/// Takes the name and, with online credentials, the credentials salt of the entry that a new one replaces, in the
/// transaction that inserts the new one. Throws `userNotFound` if it is not listed.
void takePlaceOf(UserTable& table, const KRUser& replaced, const KRUser& user, KRUserEntity& entity) {
  const auto current = table.fetch(replaced.internal.storageID);
  if (!current || current->isRemoved) {
    throw KRError{KRError::userNotFound};
  }
  entity.name = current->name;
  if (user.options.hasOnlineCredentials()) {
    entity.credentialsSalt = current->credentialsSalt;
  }
}

void createEntry(UserTable& table, const KRUser& user, KRUserEntity entity, const SecretBytes& password,
                 const KRUser* replaced = nullptr) {
  logDebug(Category::storage, "Creating the user with id: {}", user.userID);
  const UserKeys keys = activatedKeys(user);
  logDebug(Category::storage, "Encrypting keys");
  const PasswordChange change{user, settings().defaultContainerPassword.load(), password};
  change.protect(entity, keys);

  const Registration registration{user};
  registration.copyTo(entity);
  entity.createdAt = now();
  entity.modifiedAt = now();

  {
    UserTable::Transaction transaction{table};
    if (replaced) {
      takePlaceOf(table, *replaced, user, entity);
    }
    table.insert(entity);
    transaction.commit();
  }
  try {
    change.complete(table, entity);
  } catch (...) {
    table.erase(entity.storageID);
    throw;
  }
  registration.removeHandles(user);
}

/// Brings `stored` up to date if an earlier change was cut short.
PasswordChange changePassword(UserTable& table, const KRUser& user, KRUserEntity& stored, KRUserEntity& updated,
                              const SecretBytes& password) {
  logDebug(Category::storage, "Updating the user's password");
  const SecretBytes oldPassword = HandlesManager::shared().getHandle(HandleType::password, user);
  logSensitive(Category::storage, "Old password: {}", kWithheld);
  logSensitive(Category::storage, "New password: {}", kWithheld);
  const UserKeys keys{
      .kAuth = stored.unwrap(stored.keyAuth),
      .kHMAC = cryptorFor(user).decrypt(stored.unwrap(stored.keyHMAC).view(), oldPassword, asBytes(user.userID))};
  PasswordChange::resume(table, stored, user, oldPassword);

  PasswordChange change{user, oldPassword, password};
  change.protect(updated, keys);
  return change;
}

/// An update as it is written, and the entry that it replaces.
struct WrittenUpdate {
  KRUserEntity stored;
  KRUserEntity updated;
  std::optional<PasswordChange> change;
};

/// Reads the entry and writes its update in one transaction. Nothing if there is no entry; throws `userNotFound` if a
/// deletion or a renewal has removed it since the caller's value was read.
std::optional<WrittenUpdate> writeUpdate(UserTable& table, const KRUser& user, const Registration& registration,
                                         const std::optional<std::string>& name,
                                         const std::optional<SecretBytes>& password,
                                         const std::optional<Bytes>& credentialsSalt) {
  UserTable::Transaction transaction{table};
  auto stored = table.fetch(user.internal.storageID);
  if (!stored) {
    return std::nullopt;
  }
  if (stored->isRemoved) {
    throw KRError{KRError::userNotFound};
  }
  if (registration.publicKey && user.cryptographyType == KRUser::CryptingType::gost) {
    stored->hasDefaultContainerPin = true;
  }
  WrittenUpdate written{.stored = *stored, .updated = *stored, .change = std::nullopt};
  if (password) {
    written.change.emplace(changePassword(table, user, written.stored, written.updated, *password));
    if (credentialsSalt) {
      written.updated.credentialsSalt = credentialsSalt;
    }
  }

  if (registration.deviceToken) {
    logDebug(Category::storage, "Updating the device token");
  }
  if (registration.publicKey) {
    logDebug(Category::storage, "Updating the public key");
  }
  registration.copyTo(written.updated);
  if (name) {
    logDebug(Category::storage, "Updating the user's name");
    written.updated.name = *name;
  }

  logDebug(Category::storage, "Saving updated user's information in DB");
  written.updated.modifiedAt = now();
  table.update(written.updated);
  transaction.commit();
  return written;
}

/// Puts back each value that the update wrote and nobody has changed since. Should that fail, the entry keeps the
/// former PIN, and the new password opens both.
void takeBack(UserTable& table, const WrittenUpdate& written) {
  try {
    UserTable::Transaction transaction{table};
    if (auto current = table.fetch(written.updated.storageID)) {
      const auto restore = [&](auto KRUserEntity::*field) {
        if ((*current).*field == written.updated.*field) {
          (*current).*field = written.stored.*field;
        }
      };
      restore(&KRUserEntity::keyHMAC);
      restore(&KRUserEntity::keyAuth);
      restore(&KRUserEntity::hardwareEncrypted);
      restore(&KRUserEntity::formerContainerPin);
      restore(&KRUserEntity::hasDefaultContainerPin);
      restore(&KRUserEntity::pendingChange);
      restore(&KRUserEntity::credentialsSalt);
      restore(&KRUserEntity::registeredDeviceToken);
      restore(&KRUserEntity::publicKey);
      restore(&KRUserEntity::name);
      restore(&KRUserEntity::modifiedAt);
      table.update(*current);
    }
    transaction.commit();
  } catch (const std::runtime_error& error) {
    logError(Category::storage, "Unable to take back the password change. {}", error.what());
  }
}

bool isSamePerson(const KRUserEntity& entity, const KRUserEntity& other) {
  return entity.userID == other.userID && entity.systemID == other.systemID &&
         entity.interactionURL == other.interactionURL;
}

/// Not before the storing of any listed entry of the same person, which came before this removal whatever the clock
/// says: it may have been set back since, or have read otherwise in another process.
double removalTime(UserTable& table, const KRUserEntity& removed) {
  double time = now();
  for (const KRUserEntity& entry : table.fetchListed()) {
    if (isSamePerson(entry, removed) && entry.createdAt) {
      time = std::max(time, *entry.createdAt);
    }
  }
  return time;
}

/// Marks the entry removed in one transaction, and then drops the keys. Gives the entry as it was, if this call marked
/// it: of two processes that remove one user at once, only one finds it listed.
std::optional<KRUserEntity> removeEntry(const KRUser& user, bool mustBeListed) {
  return CoreDataManager::shared().performAndWait([&](UserTable& table) {
    logDebug(Category::storage, "Removing the user from DB");
    std::optional<KRUserEntity> listed;
    {
      UserTable::Transaction transaction{table};
      auto entity = table.fetch(user.internal.storageID);
      if (mustBeListed && (!entity || entity->isRemoved)) {
        throw KRError{KRError::userNotFound};
      }
      if (entity && !entity->isRemoved) {
        listed = entity;
      }
      if (entity) {
        entity->isRemoved = true;
        entity->pendingChange.reset();
        // A removed entry keeps the time of its removal: it tells a renewed user stored in its place from a later
        // enrolment.
        if (listed) {
          entity->modifiedAt = removalTime(table, *entity);
        }
        table.update(*entity);
      }
      transaction.commit();
    }
    HandlesManager::shared().removeHandles(user);
    const std::string label = user.uniqueID();
    KeysManager::users.removeKeyPair(label);
    KeysManager::autosign.removeKeyPair(label);
    if (user.cryptographyType == KRUser::CryptingType::gost) {
      cryptorFor(user).deleteKeys(label);
    }
    return listed;
  });
}

/// Whether `password` opens the HMAC key as the entry stores it.
bool opensEntry(const KRUserEntity& entity, const KRUser& user, const SecretBytes& password) {
  try {
    cryptorFor(user).decrypt(entity.unwrap(entity.keyHMAC).view(), password, asBytes(user.userID));
    return true;
  } catch (const KRError& error) {
    if (error.code() != KRError::invalidPassword) {
      throw;
    }
    return false;
  }
}

bool isOf(const KRUserEntity& entity, const KRUser& user) {
  return entity.userID == user.userID && entity.systemID == user.systemID &&
         entity.interactionURL == user.interactionURL;
}

/// Stored after `replaced` and before its removal.
bool isStoredWhileListed(const KRUserEntity& entity, const KRUserEntity& replaced) {
  return entity.createdAt && replaced.createdAt && replaced.modifiedAt && *entity.createdAt > *replaced.createdAt &&
         *entity.createdAt <= *replaced.modifiedAt;
}

/// Listed now and stored before the removal of `removed`, so listed beside it then: the entry that the settling of a
/// renewal cut short kept in its place, as an entry once removed never comes back.
bool isKeptInPlaceOf(const KRUserEntity& entity, const KRUserEntity& removed) {
  return !entity.isRemoved && entity.storageID != removed.storageID && entity.createdAt && removed.modifiedAt &&
         *entity.createdAt <= *removed.modifiedAt;
}

}  // namespace

std::vector<KRUser> StorageManager::fetchUsers() {
  try {
    std::vector<KRUser> users;
    for (const KRUserEntity& entity : CoreDataManager::shared().performAndWait(std::mem_fn(&UserTable::fetchListed))) {
      if (auto user = readUser(entity)) {
        users.push_back(std::move(*user));
      }
    }
    return users;
  } catch (const std::exception& error) {
    logError(Category::storage, "Unable to fetch users. {}", error.what());
    return {};
  }
}

std::optional<KRUserEntity> StorageManager::fetchEntity(const KRUser& user) {
  try {
    return CoreDataManager::shared().performAndWait(
        [&](UserTable& table) { return table.fetch(user.internal.storageID); });
  } catch (const std::exception& error) {
    logError(Category::storage, "Unable to fetch entity. {}", error.what());
    return std::nullopt;
  }
}

KRUserEntity StorageManager::fetchListedEntity(const KRUser& user, KRError::Code absent) {
  auto entity = fetchEntity(user);
  if (!entity) {
    throw KRError{absent};
  }
  if (entity->isRemoved) {
    throw KRError{KRError::userNotFound};
  }
  return std::move(*entity);
}

KRUser StorageManager::fetchUser(const KRUser& user) {
  const auto entity = fetchEntity(user);
  auto stored = entity && !entity->isRemoved ? readUser(*entity) : std::nullopt;
  if (!stored) {
    throw KRError{KRError::userNotFound};
  }
  return std::move(*stored);
}

std::optional<KRUser> StorageManager::fetchSuccessor(const KRUser& user) {
  try {
    return CoreDataManager::shared().performAndWait([&](UserTable& table) -> std::optional<KRUser> {
      const UserTable::Transaction transaction{table};
      const auto replaced = table.fetch(user.internal.storageID);
      if (!replaced || !replaced->isRemoved) {
        return std::nullopt;
      }
      // Each renewal stores its entry while the one it replaces is listed, so the chain of those leads from a value
      // several renewals old to the listed entry. The settling of a renewal cut short may instead keep the older entry
      // and remove the newer. An entry stored after the removal of the last in the chain is a later enrolment, and no
      // successor.
      const std::vector<KRUserEntity> entries = table.fetchAll();
      std::vector<const KRUserEntity*> predecessors{&*replaced};
      std::set<std::string> followed{replaced->storageID};
      while (!predecessors.empty()) {
        const KRUserEntity& predecessor = *predecessors.back();
        predecessors.pop_back();
        for (const KRUserEntity& entity : entries) {
          if (!isSamePerson(entity, predecessor) ||
              !(isStoredWhileListed(entity, predecessor) || isKeptInPlaceOf(entity, predecessor))) {
            continue;
          }
          if (!entity.isRemoved) {
            return readUser(entity);
          }
          if (followed.insert(entity.storageID).second) {
            predecessors.push_back(&entity);
          }
        }
      }
      return std::nullopt;
    });
  } catch (const std::exception& error) {
    logError(Category::storage, "Unable to fetch the successor. {}", error.what());
    return std::nullopt;
  }
}

std::vector<KRUser> StorageManager::fetchEntriesOf(const KRUser& user) {
  std::vector<KRUser> entries;
  for (const KRUserEntity& entity : CoreDataManager::shared().performAndWait(std::mem_fn(&UserTable::fetchListed))) {
    if (isOf(entity, user)) {
      if (auto entry = readUser(entity)) {
        entries.push_back(std::move(*entry));
      }
    }
  }
  return entries;
}

void StorageManager::save(const KRUser& user, const std::optional<std::string>& name,
                          const std::optional<SecretBytes>& password, const std::optional<Bytes>& credentialsSalt) {
  std::optional<UserWorkLock> passwordWork;
  if (password) {
    passwordWork.emplace(user);
  }
  if (update(user, name, password, credentialsSalt)) {
    if (password) {
      reportEvent(ChangedPasswordEventInteraction{user});
    }
  } else if (!password || password->empty()) {
    throw KRError{KRError::emptyPassword};
  } else if (!name) {
    throw KRError{KRError::emptyName};
  } else {
    CoreDataManager::shared().performAndWait(
        [&](UserTable& table) { createEntry(table, user, makeEntity(user, *name, credentialsSalt), *password); });
  }
  HandlesManager::shared().removeHandle(HandleType::kAuth, user);
  HandlesManager::shared().removeHandle(HandleType::kHMAC, user);
}

void StorageManager::saveReplacement(const KRUser& user, const KRUser& replaced, const SecretBytes& password) {
  CoreDataManager::shared().performAndWait(
      [&](UserTable& table) { createEntry(table, user, makeEntity(user, {}, std::nullopt), password, &replaced); });
  HandlesManager::shared().removeHandle(HandleType::kAuth, user);
  HandlesManager::shared().removeHandle(HandleType::kHMAC, user);
}

bool StorageManager::update(const KRUser& user, const std::optional<std::string>& name,
                            const std::optional<SecretBytes>& password, const std::optional<Bytes>& credentialsSalt) {
  if (!fetchEntity(user)) {
    return false;
  }
  std::optional<UserWorkLock> passwordWork;
  if (password) {
    passwordWork.emplace(user);
  }
  return CoreDataManager::shared().performAndWait([&](UserTable& table) {
    const Registration registration{user};
    const auto written = writeUpdate(table, user, registration, name, password, credentialsSalt);
    if (!written) {
      return false;
    }
    if (written->change) {
      try {
        written->change->complete(table, written->updated);
      } catch (...) {
        takeBack(table, *written);
        throw;
      }
      HandlesManager::shared().removeHandle(HandleType::password, user);
    }
    registration.removeHandles(user);
    return true;
  });
}

void StorageManager::setPendingChange(const KRUser& user, const std::optional<Bytes>& change) {
  CoreDataManager::shared().changeAndWait([&](UserTable& table) {
    if (auto entity = table.fetch(user.internal.storageID); entity && entity->pendingChange != change) {
      entity->pendingChange = change;
      table.update(*entity);
    }
  });
}

std::optional<KRUserEntity> StorageManager::removeUser(const KRUser& user) {
  return removeEntry(user, /*mustBeListed=*/false);
}

void StorageManager::removeReplacedUser(const KRUser& user) { removeEntry(user, /*mustBeListed=*/true); }

void StorageManager::resumePasswordChange(const KRUser& user, const SecretBytes& password) {
  try {
    const UserWorkLock passwordWork{user};
    CoreDataManager::shared().changeAndWait([&](UserTable& table) {
      auto entity = table.fetch(user.internal.storageID);
      if (!entity || !entity->isContainerBehind()) {
        return;
      }
      // The caller read its password before it waited here, and a change in another thread or process may have
      // replaced it since: the container follows the password that opens the entry now, never an older one.
      if (!opensEntry(*entity, user, password)) {
        logDebug(Category::storage, "Leaving the password change to the password that opens the user now");
        return;
      }
      PasswordChange::resume(table, *entity, user, password);
    });
  } catch (const std::exception& error) {
    logError(Category::storage, "Unable to finish the password change. {}", error.what());
  }
}

}  // namespace krsdk
