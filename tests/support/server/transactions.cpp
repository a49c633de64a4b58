#include "tests/support/server/transactions.h"

#include <algorithm>

#include "tests/support/server/tlv.h"

namespace krsdk::test::server {
namespace {

constexpr char kImplicitTag = '\xa0';

std::string hexMember(const Json& entry, const std::string& key) {
  return fromHex(entry.at(key).get<std::string>()).value_or("");
}

/// What the device may have streamed just now: one candidate for each time interval within the tolerance.
std::vector<std::string> candidateStreams(const Call& call, const TransactionRecord& transaction,
                                          const std::string& declineReason = {}) {
  const UserRecord& user = call.user();
  std::string items =
      tlv(Tag::Payload, transaction.text + transaction.binaryData.value_or("") + transaction.pulp + declineReason);
  if (!transaction.snippet.value_or("").empty()) {
    items += tlv(Tag::Snippet, *transaction.snippet);
  }
  items += tlv(Tag::UserID, user.userID);
  if ((user.keyFlags & kWithFingerprint) != 0) {
    items += tlv(Tag::Fingerprint, user.fingerprint.value_or(""));
  }
  std::vector<std::string> streams;
  for (const std::int64_t interval : call.currentIntervals(user.confirmCodeTimeStep)) {
    streams.push_back(items + timeIntervalItem(interval));
  }
  return streams;
}

/// The one of them that `code` authenticates.
std::string streamUnder(const std::string& code, const UserRecord& user, const std::vector<std::string>& streams) {
  const auto found = std::find_if(streams.begin(), streams.end(), [&](const std::string& stream) {
    return hmac(user.family, user.kHMAC, stream) == code;
  });
  require(found != streams.end(), ErrorCode::InvalidHmac, "The code does not cover the transaction");
  return *found;
}

/// Types count only where the device is told them: not on a legacy server, and not in an operation.
std::string signedMessage(const Call& call, const TransactionRecord& transaction, const std::string& stream) {
  constexpr int kFirstTypedVersion = 3;
  const bool typed = call.version >= kFirstTypedVersion && transaction.operationID.empty();
  if (typed && transaction.type == "CSR") {
    return transaction.binaryData.value_or("");
  }
  if (typed && (transaction.type == "CMS" || transaction.type == "PDF")) {
    return transaction.signedAttributes.value_or("");
  }
  return stream;
}

void requirePending(const TransactionRecord& transaction) {
  require(transaction.verdict == Verdict::Pending, ErrorCode::TransactionStatusInvalid, "Already answered");
}

}  // namespace

TransactionRecord& findTransaction(Records& records, const std::string& id) {
  const auto found = std::find_if(records.transactions.begin(), records.transactions.end(),
                                  [&](const TransactionRecord& transaction) { return transaction.id == id; });
  require(found != records.transactions.end(), ErrorCode::TransactionIsNull, "No transaction " + id);
  return *found;
}

TransactionRecord& ownTransaction(const Call& call, const std::string& id) {
  TransactionRecord& transaction = findTransaction(call.records, id);
  require(transaction.userID == call.user().userID, ErrorCode::TransactionIsNull, "Another user's transaction");
  return transaction;
}

bool awaitsCaller(const Call& call, const TransactionRecord& transaction) {
  return transaction.userID == call.user().userID && transaction.verdict == Verdict::Pending;
}

Json transactionData(const Call& call, const TransactionRecord& transaction) {
  Json data{{"type", transaction.type},
            {"text", transaction.text},
            {"extended_check", transaction.extendedCheck},
            {"autosign_enabled", transaction.autosign}};
  if (transaction.snippet) {
    data["snippet_text"] = *transaction.snippet;
    data["snippet_render_type"] = "raw";
  }
  if (transaction.binaryData) {
    data["binary_data_url"] =
        call.serverURL + "/jsonrequest_v3/documents/" + transaction.userID + "/" + toHex(transaction.id);
  }
  if (transaction.signedAttributes) {
    data["cms_authenticated_attributes"] = toBase64(kImplicitTag + transaction.signedAttributes->substr(1));
  }
  return data;
}

void confirm(const Call& call, TransactionRecord& transaction, const Json& entry) {
  requirePending(transaction);
  const UserRecord& user = call.user();
  if (transaction.extendedCheck) {
    const Json expected{{"template_type", user.templateType}, {"authorize_data", user.templateValue}};
    require(entry.value("extended_check", Json{}) == expected, ErrorCode::ExtAuthFailed, "The template is wrong");
  }
  const std::string stream = streamUnder(hexMember(entry, "confirm_code"), user, candidateStreams(call, transaction));
  require(verifyMessage(user.family, user.publicKey.value_or(""), signedMessage(call, transaction, stream),
                        hexMember(entry, "signature")),
          ErrorCode::SignatureIsInvalid, "The signature does not cover the transaction");
  transaction.verdict = Verdict::Confirmed;
}

void decline(const Call& call, TransactionRecord& transaction, const Json& entry) {
  requirePending(transaction);
  const std::string reason = entry.at("decline_reason");
  streamUnder(hexMember(entry, "decline_code"), call.user(), candidateStreams(call, transaction, reason));
  transaction.verdict = Verdict::Declined;
  transaction.declineReason = reason;
}

void autoconfirm(const Call& call, TransactionRecord& transaction, const Json& entry) {
  requirePending(transaction);
  const auto& publicKey = call.user().autosignPublicKey;
  require(transaction.autosign && publicKey, ErrorCode::AutosignNotAllowed, "Not eligible for autosign");
  const std::vector<std::string> streams = candidateStreams(call, transaction);
  const auto madeBy = [&](const std::string& key) {
    return std::any_of(streams.begin(), streams.end(), [&](const std::string& stream) {
      return verifyMessage(Family::Ecdsa, key, stream, hexMember(entry, "signature"));
    });
  };
  const auto& replaced = call.user().replacedAutosignKeys;
  require(std::none_of(replaced.begin(), replaced.end(), madeBy), ErrorCode::AutosignSignatureIsInvalid,
          std::string{kUnderReplacedKeys});
  require(madeBy(*publicKey), ErrorCode::AutosignSignatureIsInvalid, "The signature does not cover the transaction");
  transaction.verdict = Verdict::Confirmed;
}

}  // namespace krsdk::test::server
