#include "sdk/transactions/answering.h"

#include <algorithm>

#include "sdk/crypto/signing/confirmation.h"
#include "sdk/crypto/signing/declination.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/legacy/legacy_request.h"
#include "sdk/logging/log.h"
#include "sdk/models/binary_data_cache.h"
#include "sdk/models/small_models.h"
#include "sdk/transactions/concurrent_map.h"
#include "sdk/transactions/legacy_auth_code.h"

namespace krsdk {
namespace {

/// Whatever fails for one transaction, from its proof to its request, is that transaction's result: the others go on,
/// and the batch reports each one that the server took. Only a cancellation ends the batch, as the caller asked. A
/// transaction that the server did not accept keeps its file, for another attempt.
KRResult resultOfAnswering(const KRTransaction& transaction, const std::function<void()>& answer) {
  try {
    answer();
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    return {Result<void>::failure(std::current_exception()), transaction};
  }
  removeStoredBinaryData(transaction);
  return {Result<void>::success(), transaction};
}

std::string descriptions(const std::vector<KRTransaction>& transactions) {
  std::string list;
  for (const KRTransaction& transaction : transactions) {
    list += (list.empty() ? "" : ", ") + transaction.description();
  }
  return list;
}

}  // namespace

Json toJson(const ConfirmationBody& body) {
  return JsonEncoder{}
      .add("confirm_code", body.confirmationCode)
      .add("signature", body.signature)
      .add("transaction_id", body.transactionID)
      .add("extended_check", body.extendedAuthTemplate);
}

Json toJson(const DeclineBody& body) {
  return JsonEncoder{}
      .add("decline_code", body.declineCode)
      .add("decline_reason", body.declineReason)
      .add("transaction_id", body.transactionID);
}

SecretBytes heldPassword(const KRUser& user) { return HandlesManager::shared().getHandle(HandleType::password, user); }

std::vector<KRResult> SignInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::operations, "Confirming {} transactions", transactions.size());
  if (!extendedAuthTemplate &&
      std::any_of(transactions.begin(), transactions.end(), std::mem_fn(&KRTransaction::extendedCheck))) {
    throw KRError{KRError::extAuthNotFound};
  }
  const SecretBytes password = heldPassword(user);
  const auto signer = cryptorFor(user).signer(user, password);
  const SecretBytes hmacKey = cryptorFor(user).hmacKey(user, password);

  return concurrentMap(transactions, kMaxConcurrentTasks, [&](const KRTransaction& transaction) {
    return resultOfAnswering(transaction, [&] {
      const KRConfirmation confirmation = makeConfirmation(transaction, user, hmacKey, *signer);
      context.isLegacy() ? postLegacyConfirmation(confirmation, context) : postConfirmation(confirmation, context);
    });
  });
}

void SignInteraction::postConfirmation(const KRConfirmation& confirmation, const InteractionContext& context) const {
  const KRTransaction& transaction = confirmation.transaction;
  const ConfirmationBody body{.confirmationCode = confirmation.confirmationCode,
                              .extendedAuthTemplate = transaction.extendedCheck ? extendedAuthTemplate : std::nullopt,
                              .signature = confirmation.signature};
  Request request = userRequest(context, user, {"transactions", transaction.transactionID, "confirm"}, toJson(body));
  request.extraParameters = extraParameters;
  request.send(body.extendedAuthTemplate ? Logging::sensitive : Logging::debug);
}

void SignInteraction::postLegacyConfirmation(const KRConfirmation& confirmation,
                                             const InteractionContext& context) const {
  const std::string& id = confirmation.transaction.transactionID;
  const LegacyRequestParameters parameters{.transactionID = id,
                                           .confirmationCode = confirmation.confirmationCode,
                                           .signature = confirmation.signature,
                                           .authCode = transactionAuthCode(user, id)};
  legacyRequest(context, user, LegacyRequestType::confirmTransaction, parameters).send();
}

std::vector<KRResult> DeclineInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::operations, "Declining the transactions:\n[{}]", descriptions(transactions));
  const SecretBytes hmacKey = cryptorFor(user).hmacKey(user, heldPassword(user));

  return concurrentMap(transactions, kMaxConcurrentTasks, [&](const KRTransaction& transaction) {
    return resultOfAnswering(transaction, [&] {
      const KRDeclination declination = makeDeclination(transaction, user, hmacKey);
      context.isLegacy() ? postLegacyDeclination(declination, context) : postDeclination(declination, context);
    });
  });
}

void DeclineInteraction::postDeclination(const KRDeclination& declination, const InteractionContext& context) const {
  const DeclineBody body{declination.declineCode, declination.declineReason};
  userRequest(context, user, {"transactions", declination.transaction.transactionID, "decline"}, toJson(body)).send();
}

void DeclineInteraction::postLegacyDeclination(const KRDeclination& declination,
                                               const InteractionContext& context) const {
  const std::string& id = declination.transaction.transactionID;
  const LegacyRequestParameters parameters{.transactionID = id,
                                           .declineCode = declination.declineCode,
                                           .declineReason = declination.declineReason,
                                           .authCode = transactionAuthCode(user, id)};
  legacyRequest(context, user, LegacyRequestType::declineTransaction, parameters).send();
}

}  // namespace krsdk
