#include "sdk/transactions/operations/operation_processing.h"

#include "sdk/crypto/signing/confirmation.h"
#include "sdk/crypto/signing/declination.h"
#include "sdk/logging/log.h"
#include "sdk/models/binary_data_cache.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"
#include "sdk/transactions/answering.h"
#include "sdk/transactions/concurrent_map.h"

namespace krsdk {
namespace {

struct OperationProcessingBody {
  std::vector<ConfirmationBody> confirm;
  std::vector<DeclineBody> decline;
};

Json toJson(const OperationProcessingBody& body) {
  return JsonEncoder{}.add("confirm", body.confirm).add("decline", body.decline);
}

}  // namespace

void ProcessOperationInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::operations, "Processing operation {}", operation.operationID);
  const SecretBytes password = heldPassword(user);
  const SecretBytes hmacKey = cryptorFor(user).hmacKey(user, password);
  const auto signer = cryptorFor(user).signer(user, password);

  const auto confirmations = concurrentMap(toConfirm, kMaxConcurrentTasks, [&](const KRTransaction& transaction) {
    return makeConfirmation(transaction, user, hmacKey, *signer);
  });
  const auto declinations = concurrentMap(toDecline, kMaxConcurrentTasks, [&](const KRTransaction& transaction) {
    return makeDeclination(transaction, user, hmacKey);
  });
  if (auto refusals = evaluate(send(confirmations, declinations, context)); !refusals.empty()) {
    throw KRError{std::move(refusals)};
  }
}

std::vector<ProcessingResultResponse> ProcessOperationInteraction::send(
    const std::vector<KRConfirmation>& confirmations, const std::vector<KRDeclination>& declinations,
    const InteractionContext& context) const {
  OperationProcessingBody body;
  for (const KRConfirmation& confirmation : confirmations) {
    body.confirm.push_back(
        {confirmation.transaction.transactionID, confirmation.confirmationCode, extAuth, confirmation.signature});
  }
  for (const KRDeclination& declination : declinations) {
    body.decline.push_back({declination.declineCode, declination.declineReason, declination.transaction.transactionID});
  }
  const Request request = userRequest(context, user, {"operations", operation.operationID, "process"}, toJson(body));
  return decodeResponse<std::vector<ProcessingResultResponse>>(
      request.send(extAuth ? Logging::sensitive : Logging::debug));
}

KRError::ServerErrors ProcessOperationInteraction::evaluate(
    const std::vector<ProcessingResultResponse>& results) const {
  KRError::ServerErrors refusals;
  for (const ProcessingResultResponse& result : results) {
    if (!result.isAccepted()) {
      refusals.insert_or_assign(result.transactionID, KRServerError{result.errorCode});
    }
  }
  for (const auto* transactions : {&toConfirm, &toDecline}) {
    for (const KRTransaction& transaction : *transactions) {
      if (!refusals.contains(transaction.transactionID)) {
        removeStoredBinaryData(transaction);
      }
    }
  }
  return refusals;
}

}  // namespace krsdk
