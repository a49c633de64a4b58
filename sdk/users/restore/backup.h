#pragma once

#include <krsdk/user_restore.h>

#include "sdk/network/interaction.h"

namespace krsdk {

/// Leaves the template of a random codeword with the server, and gives the codeword back under `password`.
struct CreateBackupDataInteraction {
  static constexpr Version compatibleVersion{.min = 4};
  KRUser user;
  SecretBytes password;

  KRUserBackupData perform(const InteractionContext& context) const;
};

/// The template that was left for this backup. A wrong password gives another template, not an error.
KRExtendedAuthTemplate openBackup(const KRUserBackupData& backup, const SecretBytes& password);

}  // namespace krsdk
