#pragma once

#include "sdk/network/interaction.h"

namespace krsdk {

/// Trades a template for a new key document. Gives its user activated, but not stored.
struct RestoreInteraction {
  static constexpr Version compatibleVersion{.min = 4};
  std::string systemID;
  std::string userID;
  KRExtendedAuthTemplate extAuthTemplate;

  KRUser perform(const InteractionContext& context) const;
};

}  // namespace krsdk
