#include "sdk/transactions/retrieval.h"

#include "platform/base/files.h"
#include "platform/crypto/sha256.h"
#include "platform/url.h"
#include "sdk/crypto/signing/tlv_encoder.h"
#include "sdk/legacy/legacy_request.h"
#include "sdk/legacy/legacy_transaction.h"
#include "sdk/logging/log.h"
#include "sdk/models/binary_data_cache.h"
#include "sdk/network/response.h"
#include "sdk/transactions/legacy_auth_code.h"

namespace krsdk {
namespace {

constexpr std::string_view kPendingStatuses[] = {"initialized", "pushSent", "dataSent"};

Request legacyListRequest(const InteractionContext& context, const KRUser& user) {
  const std::string authCode =
      legacyAuthCode(user, [&](double time) { return TLVEncoder::transactionStatuses(user, kPendingStatuses, time); });
  return legacyRequest(
      context, user, LegacyRequestType::getTransactions,
      {.userID = user.userID,
       .transactionStatus = std::vector<std::string>(std::begin(kPendingStatuses), std::end(kPendingStatuses)),
       .authCode = authCode});
}

/// The file appears whole or not at all: whatever has its name gets signed.
void storeBinaryData(const KRTransaction& transaction, ByteView data) {
  logDebug(Category::network, "Caching binary data");
  try {
    const std::filesystem::path destination = binaryDataDestination(transaction);
    PendingFile file{destination};
    file.write(data);
    DownloadedDocument{data.size(), platform::sha256(data)}.recordFor(destination);
    commitBinaryData(transaction, file);
  } catch (const UntrustedFolder&) {
    throw;  // The host hears of it as a refused folder, not as a failure to store.
  } catch (const std::filesystem::filesystem_error& error) {
    logError(Category::network, "Unable to store transaction's binary data. {}", error.what());
    throw KRError{KRError::unableToStoreBinaryData};
  }
}

/// The request is signed for the user, and its answer becomes what the person signs. So a code's link leads only to the
/// user's server; the server's own may lead anywhere.
bool mayFollow(const KRTransaction& transaction, const KRUser& user) {
  if (!transaction.internal.isBinaryDataURLFromCode ||
      isSameOrigin(*transaction.internal.binaryDataURLString, user.interactionURL)) {
    return true;
  }
  logError(Category::security, "The transaction's ({}) binary data URL is not at the user's server",
           transaction.transactionID);
  return false;
}

}  // namespace

std::vector<std::string> GetTransactionsListInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::operations, "Getting transactions for the user's {}", user.userID);
  const Request request =
      context.isLegacy() ? legacyListRequest(context, user) : userRequest(context, user, {"transactions", "get_list"});
  return decodeResponse<std::vector<std::string>>(request.send());
}

KRTransaction GetTransactionInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::operations, "Getting the transaction ({}) data", transactionID);
  return context.isLegacy() ? fetchLegacy(context) : fetch(context);
}

KRTransaction GetTransactionInteraction::fetch(const InteractionContext& context) const {
  const Request request = userRequest(context, user, {"transactions", transactionID, "get_data"});
  const auto data = decodeResponse<TransactionData>(request.send());
  return {
      .transactionID = transactionID,
      .userID = user.userID,
      .systemID = user.systemID,
      .confirmationCodeLength = codeLengthOrDefault(data.confirmationCodeLength),
      .extendedCheck = data.extendedCheck.value_or(false),
      .text = data.text,
      .snippet = makeSnippet(data.snippetText, data.snippetRenderType),
      .appExtra = data.appExtra,
      .mimeType = data.mimeType,
      .filename = data.filename,
      .textRenderType = data.textRenderType.value_or(TextRenderType::raw),
      .type = data.type.value_or(TransactionType::undefined),
      .cmsAuthenticatedAttributes = data.cmsAuthenticatedAttributes,
      .internal = {.binaryDataURLString = data.binaryDataURLString,
                   .isAutosignEnabled = data.autosignEnabled.value_or(false)},
  };
}

KRTransaction GetTransactionInteraction::fetchLegacy(const InteractionContext& context) const {
  const std::string authCode = transactionAuthCode(user, transactionID);
  const Request request = legacyRequest(context, user, LegacyRequestType::getTransactionData,
                                        {.userID = user.userID, .transactionID = transactionID, .authCode = authCode});
  const auto answer = decodeResponse<LegacyTransaction>(request.send());
  KRTransaction transaction = answer.asTransaction(transactionID, user);
  if (const auto& data = answer.transactionData.binaryData; data && !data->empty()) {
    storeBinaryData(transaction, *data);
    markAsHavingBinaryData(transaction);
  }
  return transaction;
}

KRTransaction GetTransactionBinaryDataInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::operations, "Getting the transaction's ({}) binary data", transaction.transactionID);
  if (transaction.storedBinaryDataURL()) {
    return transaction;
  }
  // The URL may come from a QR code, and must not name a local file.
  const auto& url = transaction.internal.binaryDataURLString;
  if (context.isLegacy() || !url || !isHTTPURL(*url) || !mayFollow(transaction, user)) {
    throw KRError{KRError::binaryDataIsUnavaiable};
  }
  try {
    Request{.endpoint = {HTTPMethod::post, *url}, .version = context.version, .user = user}.download(transaction);
  } catch (const URLError& error) {
    // The signed request keeps to the link's server, the user's for a code's link: a redirect elsewhere meets the
    // refusal that the link itself would have.
    if (error.code() != URLError::Code::redirectToAnotherOrigin || !transaction.internal.isBinaryDataURLFromCode) {
      throw;
    }
    logError(Category::security, "The transaction's ({}) binary data URL redirects off the user's server",
             transaction.transactionID);
    throw KRError{KRError::binaryDataIsUnavaiable};
  }
  return transaction;
}

KRTransactionStatus GetTransactionStatusInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::operations, "Getting the transaction's ({}) status", transactionID);
  const Response response{userRequest(context, user, {"transactions", transactionID, "status"}).send()};
  const JsonDecoder json = response.output();
  return {json.required<std::string>("status"), json.optional<std::string>("decline_reason")};
}

}  // namespace krsdk
