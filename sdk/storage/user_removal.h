#pragma once

#include <krsdk/user.h>

namespace krsdk {

/// Removes a stored user with all keys, and tells the server in the background.
/// Throws what `StorageManager::removeUser` throws, and then reports nothing.
void removeUserAndReport(const KRUser& user);

/// The same for every stored user. The local key pair goes with them. Never fails.
void removeAllUsersAndReport();

}  // namespace krsdk
