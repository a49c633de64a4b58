#pragma once

#include <concepts>

#include <krsdk/error.h>
#include <krsdk/user.h>

#include "sdk/common/public_call.h"
#include "sdk/network/interaction_context.h"
#include "sdk/storage/user_presence.h"
#include "sdk/users/renewal/settlement.h"

namespace krsdk {

/// One exchange with a server: a value that holds its inputs, names the API versions that it speaks, and sends its
/// requests once the server's version is known.
///
///     struct GetCertificateInfoInteraction {
///       static constexpr Version compatibleVersion{.min = 4};
///       KRUser user;
///
///       KRCertificateInfo perform(const InteractionContext& context) const {
///         const Request request = userRequest(context, user, {"pki", "get_certificate_status"});
///         return decodeResponse<KRCertificateInfo>(request.send());
///       }
///     };
///
///     const KRCertificateInfo info = run(GetCertificateInfoInteraction{user}, user);
template <typename T>
concept APIInteraction = requires(const T& interaction, const InteractionContext& context) {
  { interaction.compatibleVersion } -> std::convertible_to<Version>;
  interaction.perform(context);
};

/// The context of the user's server: at the user's own API version if the host has fixed that, else at the version
/// that `getServerVersion` finds.
InteractionContext contextFor(const KRUser& user);

/// Throws `KRError::apiIsNotSupported`, and sends nothing, if the interaction does not speak the context's version.
auto execute(const APIInteraction auto& interaction, const InteractionContext& context) {
  if (!interaction.compatibleVersion.contains(context.version)) {
    throw KRError{KRError::apiIsNotSupported};
  }
  return interaction.perform(context);
}

/// Performs the interaction against the user's server, once a renewal cut short has been settled. Nothing is retried,
/// and every failure passes unchanged. Throws `userNotFound` for a removed user, whose removal waits for the
/// interaction to end.
auto run(const APIInteraction auto& interaction, const KRUser& user) {
  settleCutShortRenewal(user);
  const ActingFor acting{user};
  return execute(interaction, contextFor(user));
}

/// The same as the task of a public call, for an interaction that holds its `user`.
auto start(APIInteraction auto interaction) {
  return startPublicTask([interaction = std::move(interaction)] { return run(interaction, interaction.user); });
}

}  // namespace krsdk
