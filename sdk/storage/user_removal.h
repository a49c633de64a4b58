#pragma once

#include <krsdk/user.h>

namespace krsdk {

/// Removes a stored user with all keys, and tells the server in the background. It waits for the work that acts for
/// the user to end; from then on nothing acts for the user, and no request but the report goes out for it.
/// A renewal cut short leaves a second entry of the person beside a listed user, and that goes too: the report is made
/// once, under the key of whichever of them the server knows.
/// Throws what `StorageManager::removeUser` throws, and then reports nothing.
void removeUserAndReport(const KRUser& user);

/// The same for every stored user, and then the store's files and, unless a file of another store that this process
/// was asked to load is left, the local key pair. Throws `storageNotInitialized` without a store that can be read, and
/// then has removed nothing.
void removeAllUsersAndReport();

}  // namespace krsdk
