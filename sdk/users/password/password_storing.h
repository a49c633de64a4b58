#pragma once

#include "sdk/network/interaction.h"
#include "sdk/users/password/credential.h"

namespace krsdk {

/// Stores a user, or changes a stored user's name or password.
///
/// The keys go under the password itself or, with online credentials, under the value that the server gives for it.
/// A new password waits for the user's other work with the server, in this process or another (`UserWorkLock`).
struct StoringInteractor {
  static constexpr Version compatibleVersion = kAnyVersion;
  KRUser user;
  std::optional<std::string> name;
  std::optional<SecretBytes> password;

  void perform(const InteractionContext& context) const;
};

/// Sets the password on the server. It is the caller's to put the keys under the answer; until then a stored user's
/// entry notes the change as pending. Once the server may have acted, cancellation is ignored.
///
/// Throws `handleInvalid` unless the user was just activated or, if stored, has the password submitted, and
/// `invalidPassword` if the submitted one no longer opens the keys; then it has sent nothing.
CredentialResponse setOnlinePassword(const InteractionContext& context, const KRUser& user,
                                     const SecretBytes& password);

}  // namespace krsdk
