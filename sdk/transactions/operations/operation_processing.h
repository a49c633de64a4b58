#pragma once

#include "sdk/network/interaction.h"
#include "sdk/transactions/operations/operation_json.h"

namespace krsdk {

/// Answers an operation in one request, once every confirmation and declination has been computed. That the
/// transactions belong to the operation is for the server to check.
struct ProcessOperationInteraction {
  static constexpr Version compatibleVersion = kAnyVersion;
  KROperation operation;
  std::vector<KRTransaction> toConfirm;
  std::vector<KRTransaction> toDecline;
  KRUser user;
  std::optional<KRExtendedAuthTemplate> extAuth;

  /// Throws `processingError` if the server refuses any of them.
  void perform(const InteractionContext& context) const;

 private:
  std::vector<ProcessingResultResponse> send(const std::vector<KRConfirmation>& confirmations,
                                             const std::vector<KRDeclination>& declinations,
                                             const InteractionContext& context) const;
  /// Gives the refusals, and removes the files of all other transactions, mentioned in `results` or not.
  KRError::ServerErrors evaluate(const std::vector<ProcessingResultResponse>& results) const;
};

}  // namespace krsdk
