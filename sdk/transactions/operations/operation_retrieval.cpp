#include "sdk/transactions/operations/operation_retrieval.h"

#include "sdk/logging/log.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"

namespace krsdk {

std::vector<std::string> GetOperationsListInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::operations, "Getting operations list for user {}", user.userID);
  return decodeResponse<std::vector<std::string>>(userRequest(context, user, {"operations", "get_list"}).send());
}

KROperation GetOperationInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::operations, "Getting the operation ({}) data", operationID);
  const Request request = userRequest(context, user, {"operations", operationID, "get_data"});
  const auto answer = decodeResponse<PartialOperation>(request.send());

  KROperation operation{.operationID = operationID,
                        .description = answer.description,
                        .systemID = user.systemID,
                        .userID = user.userID,
                        .appExtra = answer.appExtra};
  for (const PartialTransaction& partial : answer.transactions) {
    operation.transactions.push_back(makeTransaction(partial));
  }
  return operation;
}

KRTransaction GetOperationInteraction::makeTransaction(const PartialTransaction& partial) const {
  // The type stays undefined on purpose: servers expect every member to be signed over its stream, even a document.
  const TransactionData& data = partial.transactionData;
  return {
      .transactionID = partial.transactionId,
      .userID = user.userID,
      .systemID = user.systemID,
      .text = data.text,
      .snippet = partial.snippet,
      .appExtra = data.appExtra,
      .mimeType = data.mimeType,
      .textRenderType = data.textRenderType.value_or(TextRenderType::raw),
      .cmsAuthenticatedAttributes = data.cmsAuthenticatedAttributes,
      .internal = {.binaryDataURLString = data.binaryDataURLString, .isAutosignEnabled = false},
  };
}

}  // namespace krsdk
