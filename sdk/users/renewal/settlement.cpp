#include "sdk/users/renewal/settlement.h"

#include "sdk/errors/key_refusal.h"
#include "sdk/logging/log.h"
#include "sdk/network/interaction.h"
#include "sdk/storage/storage_manager.h"
#include "sdk/storage/user_presence.h"
#include "sdk/storage/user_work_lock.h"
#include "sdk/transactions/retrieval.h"

namespace krsdk {
namespace {

enum class KeyAtTheServer { held, refused, unknown };

/// A request that changes nothing, signed under the entry's key, is answered only if the server holds that key. It is
/// work for the person: a deletion waits for it, and once one has begun nothing more is asked.
KeyAtTheServer askTheServer(const KRUser& entry) {
  try {
    const ActingFor acting{entry};
    execute(GetTransactionsListInteraction{entry}, contextFor(entry));
    return KeyAtTheServer::held;
  } catch (const KRServerError& error) {
    if (refusesTheKey(error)) {
      return KeyAtTheServer::refused;
    }
    logError(Category::renewing, "Unable to learn which key the server holds. {}", error.what());
  } catch (const KRError& error) {
    if (error.code() != KRError::userNotFound) {
      logError(Category::renewing, "Unable to learn which key the server holds. {}", error.what());
    }
  } catch (const std::exception& error) {
    logError(Category::renewing, "Unable to learn which key the server holds. {}", error.what());
  }
  return KeyAtTheServer::unknown;
}

std::vector<KRUser> listedEntriesOf(const KRUser& user) {
  try {
    return StorageManager::fetchEntriesOf(user);
  } catch (const std::exception&) {
    return {};  // The call meets the store's failure on its own.
  }
}

}  // namespace

void settleCutShortRenewal(const KRUser& user) {
  if (listedEntriesOf(user).size() < 2) {
    return;
  }
  const UserWorkLock work{user};
  // Read again: a renewal that was under way has ended now, and has left one.
  const std::vector<KRUser> entries = StorageManager::fetchEntriesOf(user);
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    switch (askTheServer(*entry)) {
      case KeyAtTheServer::held:
        logDebug(Category::renewing, "Keeping the entry of the user {} whose key the server holds", user.userID);
        for (const KRUser& other : entries) {
          if (other.internal.storageID != entry->internal.storageID) {
            StorageManager::removeUser(other);
          }
        }
        return;
      case KeyAtTheServer::refused:
        continue;
      case KeyAtTheServer::unknown:
        return;
    }
  }
}

}  // namespace krsdk
