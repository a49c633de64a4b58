#include <krsdk/transactions_manager.h>

#include "sdk/common/public_call.h"
#include "sdk/common/twin.h"
#include "sdk/crypto/signing/confirmation.h"
#include "sdk/crypto/signing/declination.h"
#include "sdk/logging/log.h"
#include "sdk/storage/user_presence.h"
#include "sdk/transactions/answering.h"
#include "sdk/transactions/retrieval.h"
#include "sdk/transactions/transaction_importer.h"
#include "sdk/users/qr/qr_payload.h"
#include "sdk/users/renewal/settlement.h"

namespace krsdk {
namespace {

bool isTransactionPayload(std::string_view source) {
  return source.starts_with(kTransactionCodeType) || qrTypeOfJSONPayload(source) == KRQRType::transaction;
}

}  // namespace

Task<std::vector<std::string>> KRTransactionsManager::getTransactionsList(KRUser user) {
  return start(GetTransactionsListInteraction{std::move(user)});
}

Task<KRTransaction> KRTransactionsManager::getTransaction(std::string transactionID, KRUser user) {
  return start(GetTransactionInteraction{std::move(transactionID), std::move(user)});
}

Task<KRTransaction> KRTransactionsManager::getTransactionBinaryData(KRTransaction transaction, KRUser user) {
  return start(GetTransactionBinaryDataInteraction{std::move(transaction), std::move(user)});
}

Task<KRTransactionStatus> KRTransactionsManager::getTransactionStatus(std::string transactionID, KRUser user) {
  return start(GetTransactionStatusInteraction{std::move(transactionID), std::move(user)});
}

Task<std::vector<KRResult>> KRTransactionsManager::sign(std::vector<KRTransaction> transactions, KRUser user,
                                                        std::optional<ExtraParameters> parameters,
                                                        std::optional<KRExtendedAuthTemplate> extendedAuthTemplate) {
  return start(SignInteraction{std::move(transactions), std::move(user), std::move(parameters),
                               std::move(extendedAuthTemplate)});
}

Task<void> KRTransactionsManager::sign(KRTransaction transaction, KRUser user,
                                       std::optional<ExtraParameters> parameters,
                                       std::optional<KRExtendedAuthTemplate> extendedAuthTemplate) {
  SignInteraction batch{
      {std::move(transaction)}, std::move(user), std::move(parameters), std::move(extendedAuthTemplate)};
  return startPublicTask([batch = std::move(batch)] { runSingle(batch); });
}

Task<std::vector<KRResult>> KRTransactionsManager::decline(std::vector<KRTransaction> transactions, KRUser user) {
  return start(DeclineInteraction{std::move(transactions), std::move(user)});
}

Task<void> KRTransactionsManager::decline(KRTransaction transaction, KRUser user) {
  return startPublicTask([batch = DeclineInteraction{{std::move(transaction)}, std::move(user)}] { runSingle(batch); });
}

Task<KRConfirmation> KRTransactionsManager::signOffline(KRTransaction transaction, KRUser user) {
  return startPublicTask([transaction = std::move(transaction), user = std::move(user)] {
    settleCutShortRenewal(user);
    const ActingFor acting{user};
    const SecretBytes password = heldPassword(user);
    const SecretBytes hmacKey = cryptorFor(user).hmacKey(user, password);
    return makeConfirmation(transaction, user, hmacKey, *cryptorFor(user).signer(user, password));
  });
}

Task<KRDeclination> KRTransactionsManager::declineOffline(KRTransaction transaction, KRUser user) {
  return startPublicTask([transaction = std::move(transaction), user = std::move(user)] {
    settleCutShortRenewal(user);
    const ActingFor acting{user};
    return makeDeclination(transaction, user, cryptorFor(user).hmacKey(user, heldPassword(user)));
  });
}

KRTransaction KRTransactionsManager::importTransaction(std::string_view source) {
  // The text may be a key document that was scanned by mistake.
  logDebug(Category::operations, "Importing a transaction from string: {}",
           isTransactionPayload(source) ? source : kWithheld);
  const auto type = detectSourceType(source);
  auto transaction = type ? makeTransactionImporter(*type)->importTransaction(source) : std::nullopt;
  if (!transaction) {
    throw KRError{KRError::invalidJSON};
  }
  logDebug(Category::operations, "The transaction is successfully imported from a {} source string",
           description(*type));
  return std::move(*transaction);
}

void KRTransactionsManager::getTransactionList(KRUser user, TargetQueue targetQueue,
                                               Callback<std::vector<std::string>> completion) {
  deliver(getTransactionsList(std::move(user)), std::move(targetQueue), std::move(completion));
}

void KRTransactionsManager::getTransaction(std::string transactionID, KRUser user, TargetQueue targetQueue,
                                           Callback<KRTransaction> completion) {
  deliver(getTransaction(std::move(transactionID), std::move(user)), std::move(targetQueue), std::move(completion));
}

void KRTransactionsManager::getTransactionBinaryData(KRTransaction transaction, KRUser user, TargetQueue targetQueue,
                                                     Callback<KRTransaction> completion) {
  deliver(getTransactionBinaryData(std::move(transaction), std::move(user)), std::move(targetQueue),
          std::move(completion));
}

void KRTransactionsManager::sign(std::vector<KRTransaction> transactions, KRUser user,
                                 std::optional<ExtraParameters> parameters,
                                 std::optional<KRExtendedAuthTemplate> extendedAuthTemplate, TargetQueue targetQueue,
                                 Callback<std::vector<KRResult>> completion) {
  deliver(sign(std::move(transactions), std::move(user), std::move(parameters), std::move(extendedAuthTemplate)),
          std::move(targetQueue), std::move(completion));
}

void KRTransactionsManager::sign(KRTransaction transaction, KRUser user, std::optional<ExtraParameters> parameters,
                                 std::optional<KRExtendedAuthTemplate> extendedAuthTemplate, TargetQueue targetQueue,
                                 Callback<void> completion) {
  deliver(sign(std::move(transaction), std::move(user), std::move(parameters), std::move(extendedAuthTemplate)),
          std::move(targetQueue), std::move(completion));
}

void KRTransactionsManager::decline(std::vector<KRTransaction> transactions, KRUser user, TargetQueue targetQueue,
                                    Callback<std::vector<KRResult>> completion) {
  deliver(decline(std::move(transactions), std::move(user)), std::move(targetQueue), std::move(completion));
}

void KRTransactionsManager::decline(KRTransaction transaction, KRUser user, TargetQueue targetQueue,
                                    Callback<void> completion) {
  deliver(decline(std::move(transaction), std::move(user)), std::move(targetQueue), std::move(completion));
}

void KRTransactionsManager::signOffline(KRTransaction transaction, KRUser user, TargetQueue targetQueue,
                                        Callback<KRConfirmation> completion) {
  deliver(signOffline(std::move(transaction), std::move(user)), std::move(targetQueue), std::move(completion));
}

void KRTransactionsManager::declineOffline(KRTransaction transaction, KRUser user, TargetQueue targetQueue,
                                           Callback<KRDeclination> completion) {
  deliver(declineOffline(std::move(transaction), std::move(user)), std::move(targetQueue), std::move(completion));
}

}  // namespace krsdk
