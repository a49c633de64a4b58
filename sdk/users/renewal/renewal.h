#pragma once

#include "sdk/network/interaction.h"

namespace krsdk {

/// Replaces a stored user by one with new keys, under a new `storageID`.
///
/// Registering the new public key is what makes the server switch. The renewed user is stored before that request and
/// the current one removed after it, so wherever a renewal stops, the keys that the server knows are in the store.
/// A user who is not stored, or is deleted before the renewal returns, fails with `userNotFound`, and the new keys go.
/// Once the server has taken them, the deletion is one of the renewed user, and is reported as such.
struct RenewUserInteraction {
  static constexpr Version compatibleVersion{.min = 4};
  KRUser user;

  /// Gives the renewed user as stored.
  KRUser perform(const InteractionContext& context) const;
};

}  // namespace krsdk
