#pragma once

#include "sdk/network/interaction.h"

// The second factor that a server keeps for a user.

namespace krsdk {

struct ExAuthTemplateRegistrationInteraction {
  static constexpr Version compatibleVersion{.min = 4};
  KRExtendedAuthTemplate extAuthTemplate;
  KRUser user;

  void perform(const InteractionContext& context) const;
};

struct GetRegisteredExtAuthTypeInteraction {
  static constexpr Version compatibleVersion = kAnyVersion;
  KRUser user;

  /// Throws `missingRequestedData` if the server names no known kind.
  KRExtendedAuthType perform(const InteractionContext& context) const;
};

}  // namespace krsdk
