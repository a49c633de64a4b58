#include "sdk/storage/user_removal.h"

#include <algorithm>
#include <functional>

#include <krsdk/error.h>

#include "sdk/events/event_reports.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/logging/log.h"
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
  std::optional<double> createdAt;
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
  return {.user = user,
          .wasListed = listed.has_value(),
          .kAuth = authKeyOf(listed),
          .createdAt = listed ? listed->createdAt : std::nullopt};
}

/// The user and, if it was listed, every other entry of the person: a renewal cut short leaves two, of which the
/// server knows one. The user goes first, so that a renewal in another process can store no entry beside it
/// afterwards.
std::vector<RemovedUser> removeEveryEntry(const KRUser& user) {
  std::vector<RemovedUser> removed{remove(user)};
  if (!removed.front().wasListed) {
    return removed;
  }
  try {
    for (const KRUser& entry : StorageManager::fetchEntriesOf(user)) {
      removed.push_back(remove(entry));
    }
  } catch (const std::exception& error) {
    // The user is gone. An entry left beside it is settled at its next use.
    logError(Category::storage, "Unable to remove the other entries of the user. {}", error.what());
  }
  return removed;
}

/// A store that cannot be read is as good as none: nothing is removed, so that no user is left without keys.
std::vector<KRUserEntity> listedEntries(UserTable& table) {
  try {
    return table.fetchListed();
  } catch (const std::runtime_error&) {
    throw KRError{KRError::storageNotInitialized};
  }
}

/// One report for the entries of one person, under the key of the newest that this removal took off the list, and
/// then of the older ones while the server refuses it.
void report(std::vector<RemovedUser> removed) {
  std::erase_if(removed, [](const RemovedUser& entry) { return !entry.kAuth; });
  if (removed.empty()) {
    return;
  }
  std::ranges::stable_sort(removed, std::ranges::greater{}, &RemovedUser::createdAt);
  UserDeletionEventInteraction deletion{removed.front().user, *removed.front().kAuth};
  for (auto older = std::next(removed.begin()); older != removed.end(); ++older) {
    deletion.olderEntries.push_back({older->user, *older->kAuth});
  }
  reportEvent(std::move(deletion));
}

bool isSamePerson(const KRUser& user, const KRUser& other) {
  return user.userID == other.userID && user.systemID == other.systemID && user.interactionURL == other.interactionURL;
}

}  // namespace

void removeUserAndReport(const KRUser& user) {
  std::vector<RemovedUser> removed;
  removeOnceIdle(user, [&] { removed = removeEveryEntry(user); });
  report(removed);
  // A renewal, here or in another process, may have replaced the user before it could be removed. The deletion was
  // meant for the user whom the server now knows: the renewed one.
  if (!removed.front().wasListed) {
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
  // The entries of one person are reported once.
  std::vector<std::vector<RemovedUser>> byPerson;
  for (const RemovedUser& removed : removedUsers) {
    const auto person = std::ranges::find_if(
        byPerson, [&](const std::vector<RemovedUser>& entries) { return isSamePerson(entries[0].user, removed.user); });
    if (person == byPerson.end()) {
      byPerson.push_back({removed});
    } else {
      person->push_back(removed);
    }
  }
  for (std::vector<RemovedUser>& entries : byPerson) {
    report(std::move(entries));
  }
}

}  // namespace krsdk
