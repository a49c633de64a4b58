#pragma once

#include <krsdk/extended_auth.h>
#include <krsdk/extra_parameters.h>
#include <krsdk/transaction.h>

#include "sdk/network/interaction.h"

// Confirming and declining online.

namespace krsdk {

/// A confirmation on the wire. The ID is left out where the request's path has it, the code by autosign.
struct ConfirmationBody {
  std::optional<std::string> transactionID;
  std::optional<std::string> confirmationCode;
  std::optional<KRExtendedAuthTemplate> extendedAuthTemplate;
  std::string signature;
};

struct DeclineBody {
  std::string declineCode;
  std::string declineReason;
  std::optional<std::string> transactionID;
};

Json toJson(const ConfirmationBody& body);
Json toJson(const DeclineBody& body);

/// What opens the user's keys. Throws `handleInvalid` unless the password was submitted recently enough.
SecretBytes heldPassword(const KRUser& user);

/// One request for each transaction, and one result: a confirmation that cannot be computed, or a request that fails,
/// is that transaction's result. A cancellation ends the batch.
struct SignInteraction {
  static constexpr Version compatibleVersion = kAnyVersion;
  std::vector<KRTransaction> transactions;
  KRUser user;
  std::optional<ExtraParameters> extraParameters;
  /// Goes with the transactions that have `extendedCheck`.
  std::optional<KRExtendedAuthTemplate> extendedAuthTemplate;

  std::vector<KRResult> perform(const InteractionContext& context) const;

 private:
  void postConfirmation(const KRConfirmation& confirmation, const InteractionContext& context) const;
  void postLegacyConfirmation(const KRConfirmation& confirmation, const InteractionContext& context) const;
};

/// The same, without a signature.
struct DeclineInteraction {
  static constexpr Version compatibleVersion = kAnyVersion;
  std::vector<KRTransaction> transactions;
  KRUser user;

  std::vector<KRResult> perform(const InteractionContext& context) const;

 private:
  void postDeclination(const KRDeclination& declination, const InteractionContext& context) const;
  void postLegacyDeclination(const KRDeclination& declination, const InteractionContext& context) const;
};

/// Runs a batch of one transaction, and throws its error if it has one.
void runSingle(const APIInteraction auto& batch) { run(batch, batch.user).at(0).result.get(); }

}  // namespace krsdk
