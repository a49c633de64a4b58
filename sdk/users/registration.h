#pragma once

#include <krsdk/users_manager.h>

#include "platform/json_coding.h"
#include "sdk/network/interaction.h"

namespace krsdk {

struct UserRegistrationBody {
  std::optional<PushAddress> pushAddress;
  std::optional<std::string> publicKey;
  /// At a renewal: by the key that is being replaced.
  std::optional<std::string> publicKeySignature;
  std::optional<std::string> fingerprint;
};

Json toJson(const UserRegistrationBody& body);
RegistrationResult fromJson(const JsonDecoder& json, As<RegistrationResult>);

/// The device's fingerprint, if the user's options ask for it.
std::optional<std::string> fingerprintFor(const KRUser& user);

/// Tells the server of a new signing key, a new push token and the fingerprint.
///
/// The key and the token wait in the handle cache until the user is stored. A user who is stored already takes them at
/// once. Registrations run one at a time.
struct RegistrationInteraction {
  static constexpr Version compatibleVersion = kAnyVersion;
  std::optional<std::string> deviceToken;
  KRUser user;
  PushNotificationsService pushNotificationsService;

  RegistrationResult perform(const InteractionContext& context) const;

 private:
  RegistrationResult sendRegistration(const InteractionContext& context, const std::optional<std::string>& publicKey,
                                      const std::optional<std::string>& token) const;
};

}  // namespace krsdk
