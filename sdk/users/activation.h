#pragma once

#include "sdk/network/interaction.h"

namespace krsdk {

/// Decrypts the keys of an imported user into the handle cache, where storing finds them.
struct ActivationInteractor {
  static constexpr Version compatibleVersion = kAnyVersion;
  KRUser user;
  SecretBytes activationCode;

  /// Online: the server trades a proof of the code for the secret that the keys are under.
  void perform(const InteractionContext& context) const;
  /// The code itself is that secret. Throws `invalidActivationCode`, whatever went wrong.
  void activateOffline() const;

 private:
  void activateKeys(const SecretBytes& secret) const;
};

}  // namespace krsdk
