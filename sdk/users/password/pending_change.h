#pragma once

#include <krsdk/user.h>

// A server that sets a password stops handing out the old credential value, under which the keys are stored. If its
// answer never reaches the store, nothing would open them again. So while the request is out, the entry holds that
// value under the new password, and submitting the new password makes the change once more.
//
// The note allows guessing the password without the server, though only with this device's key. It goes as soon as
// either password is known to work.

namespace krsdk {

/// The note for a change from the stored keys' `secret` to `newPassword`.
Bytes makePendingChange(const KRUser& user, const SecretBytes& secret, const SecretBytes& newPassword);

/// The stored keys' secret, if a change to `password` is pending.
std::optional<SecretBytes> openPendingChange(const KRUser& user, const SecretBytes& password);

}  // namespace krsdk
