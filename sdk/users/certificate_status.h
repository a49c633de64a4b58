#pragma once

#include <krsdk/certificate_info.h>

#include "sdk/network/interaction.h"

namespace krsdk {

/// Asks where the certificate for the user's key stands.
struct GetCertificateInfoInteraction {
  static constexpr Version compatibleVersion{.min = 4};
  KRUser user;

  KRCertificateInfo perform(const InteractionContext& context) const;
};

}  // namespace krsdk
