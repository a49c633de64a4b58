#include <krsdk/operations_manager.h>

#include "sdk/common/twin.h"
#include "sdk/logging/log.h"
#include "sdk/transactions/operations/operation_processing.h"
#include "sdk/transactions/operations/operation_retrieval.h"

namespace krsdk {

Task<std::vector<std::string>> KROperationsManager::getOperationsList(KRUser user) {
  return start(GetOperationsListInteraction{std::move(user)});
}

Task<KROperation> KROperationsManager::getOperation(std::string operationID, KRUser user) {
  return start(GetOperationInteraction{std::move(operationID), std::move(user)});
}

Task<void> KROperationsManager::process(KROperation operation, std::vector<KRTransaction> toConfirm,
                                        std::vector<KRTransaction> toDecline, KRUser user,
                                        std::optional<KRExtendedAuthTemplate> extAuth) {
  return start(ProcessOperationInteraction{std::move(operation), std::move(toConfirm), std::move(toDecline),
                                           std::move(user), std::move(extAuth)});
}

Task<void> KROperationsManager::confirmEntireOperation(const KROperation& operation, KRUser user,
                                                       std::optional<KRExtendedAuthTemplate> extAuth) {
  return process(operation, operation.transactions, {}, std::move(user), std::move(extAuth));
}

Task<void> KROperationsManager::declineEntireOperation(const KROperation& operation, KRUser user,
                                                       std::optional<KRExtendedAuthTemplate> extAuth) {
  return process(operation, {}, operation.transactions, std::move(user), std::move(extAuth));
}

KROperation KROperationsManager::importOperation(std::string_view source) {
  try {
    return parseJson<KROperation>(source);
  } catch (const DecodingError& error) {
    logError(Category::operations, "Importing KROperation is finished with error: {}", error.what());
    throw KRError{KRError::invalidJSON};
  }
}

void KROperationsManager::getOperationsList(KRUser user, TargetQueue targetQueue,
                                            Callback<std::vector<std::string>> completion) {
  deliver(getOperationsList(std::move(user)), std::move(targetQueue), std::move(completion));
}

void KROperationsManager::getOperation(std::string operationID, KRUser user, TargetQueue targetQueue,
                                       Callback<KROperation> completion) {
  deliver(getOperation(std::move(operationID), std::move(user)), std::move(targetQueue), std::move(completion));
}

void KROperationsManager::process(KROperation operation, std::vector<KRTransaction> toConfirm,
                                  std::vector<KRTransaction> toDecline, KRUser user,
                                  std::optional<KRExtendedAuthTemplate> extAuth, TargetQueue targetQueue,
                                  Callback<void> completion) {
  deliver(
      process(std::move(operation), std::move(toConfirm), std::move(toDecline), std::move(user), std::move(extAuth)),
      std::move(targetQueue), std::move(completion));
}

void KROperationsManager::confirmEntireOperation(const KROperation& operation, KRUser user,
                                                 std::optional<KRExtendedAuthTemplate> extAuth, TargetQueue targetQueue,
                                                 Callback<void> completion) {
  deliver(confirmEntireOperation(operation, std::move(user), std::move(extAuth)), std::move(targetQueue),
          std::move(completion));
}

void KROperationsManager::declineEntireOperation(const KROperation& operation, KRUser user,
                                                 std::optional<KRExtendedAuthTemplate> extAuth, TargetQueue targetQueue,
                                                 Callback<void> completion) {
  deliver(declineEntireOperation(operation, std::move(user), std::move(extAuth)), std::move(targetQueue),
          std::move(completion));
}

}  // namespace krsdk
