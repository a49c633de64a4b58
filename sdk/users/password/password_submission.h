#pragma once

#include "sdk/network/interaction.h"

namespace krsdk {

/// Finds the secret that opens a stored user's keys, and leaves it in the handle cache.
struct SubmitPasswordInteractor {
  static constexpr Version compatibleVersion = kAnyVersion;
  KRUser user;
  SecretBytes password;

  /// With online credentials: the server trades a proof of the password for the secret.
  void perform(const InteractionContext& context) const;

  /// Holds `secret` if it opens the stored HMAC key, and reports the outcome to the server in the background.
  /// Throws `invalidPassword` if it does not, `internalError` for a user who is not stored and `userNotFound` for one
  /// whose entry has been removed meanwhile.
  void verifyCredential(const SecretBytes& secret) const;
};

}  // namespace krsdk
