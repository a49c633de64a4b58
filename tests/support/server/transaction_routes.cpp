#include "tests/support/server/tlv.h"
#include "tests/support/server/transactions.h"

// Transactions that stand alone, with autosign and the login server.

namespace krsdk::test::server {
namespace {

constexpr int kCodeLength = 6;

using Settle = void (*)(const Call&, TransactionRecord&, const Json&);

TransactionRecord& inPath(const Call& call) { return ownTransaction(call, call.arguments.at("transaction")); }

HttpReply listPending(const Call& call, bool autosignOnly) {
  Json ids = Json::array();
  for (const TransactionRecord& transaction : call.records.transactions) {
    if (awaitsCaller(call, transaction) && transaction.operationID.empty() && (transaction.autosign || !autosignOnly)) {
      ids.push_back(transaction.id);
    }
  }
  return answer("transactions", ids);
}

HttpReply list(Call& call) { return listPending(call, /*autosignOnly=*/false); }
HttpReply autosignList(Call& call) { return listPending(call, /*autosignOnly=*/true); }
HttpReply data(Call& call) { return answer("transaction_data", transactionData(call, inPath(call))); }

HttpReply document(Call& call) {
  return {.body = ownTransaction(call, fromHex(call.arguments.at("name")).value_or("")).binaryData.value_or("")};
}

HttpReply status(Call& call) {
  const TransactionRecord& transaction = inPath(call);
  if (transaction.declineReason) {
    return answer("transaction_status", {{"status", "declined"}, {"decline_reason", *transaction.declineReason}});
  }
  return answer("transaction_status",
                {{"status", transaction.verdict == Verdict::Pending ? "initialized" : "confirmed"}});
}

template <Settle settle>
HttpReply settleInPath(Call& call) {
  settle(call, inPath(call), call.body);
  return accepted();
}

HttpReply scoringSettings(Call&) { return answer("scoring_settings", {{"provider", "stand-in"}}); }

HttpReply loginTransactionID(Call& call) {
  for (const TransactionRecord& transaction : call.records.transactions) {
    if (transaction.loginSession == call.text("sessionId") && transaction.userID == call.text("userId")) {
      return {.body = Json{{"transactionId", transaction.id}}.dump()};
    }
  }
  throw Refusal{ErrorCode::TransactionIsNull, "No such login"};
}

HttpReply legacyList(Call& call) {
  std::string items = tlv(Tag::UserID, call.text("user_id"));
  for (const Json& wanted : call.body.at("transaction_status")) {
    items += tlv(Tag::TransactionStatus, wanted.get<std::string>());
  }
  call.requireAuthCode(items);
  return list(call);
}

TransactionRecord& inLegacyBody(const Call& call) {
  call.requireAuthCode(tlv(Tag::TransactionID, call.text("transaction_id")));
  return ownTransaction(call, call.text("transaction_id"));
}

HttpReply legacyData(Call& call) {
  const TransactionRecord& transaction = inLegacyBody(call);
  const Json content{{"transaction_text", transaction.text},
                     {"binary_data", toBase64(transaction.binaryData.value_or(""))}};
  return answer("transaction", {{"confirm_code_length", kCodeLength}, {"transaction_data", content}});
}

template <Settle settle>
HttpReply settleLegacy(Call& call) {
  settle(call, inLegacyBody(call), call.body);
  return accepted();
}

/// A legacy answer names no user.
std::string ownerOfTransaction(const Call& call) {
  return findTransaction(call.records, call.text("transaction_id")).userID;
}

}  // namespace

void addTransactionRoutes(Router& router) {
  const std::string transactions = "{system}/users/{user}/transactions/";
  router.paths.push_back({"POST", transactions + "get_list", list});
  router.paths.push_back({"POST", transactions + "get_autoconfirm_list", autosignList});
  router.paths.push_back({"POST", transactions + "{transaction}/get_data", data});
  router.paths.push_back({"POST", transactions + "{transaction}/status", status, 6});
  router.paths.push_back({"POST", transactions + "{transaction}/confirm", settleInPath<confirm>});
  router.paths.push_back({"POST", transactions + "{transaction}/decline", settleInPath<decline>});
  router.paths.push_back({"POST", transactions + "{transaction}/autoconfirm", settleInPath<autoconfirm>});
  router.paths.push_back({"POST", "{system}/users/{user}/scoring/ios", scoringSettings});
  router.paths.push_back({"POST", "documents/{user}/{name}", document});
  router.paths.push_back({"POST", "login/client/getTransactionId", loginTransactionID, 3, Access::Open});
  router.legacy.push_back({"get_transactions", legacyList});
  router.legacy.push_back({"get_transaction_data", legacyData});
  router.legacy.push_back({"confirm_transaction", settleLegacy<confirm>, ownerOfTransaction});
  router.legacy.push_back({"decline_transaction", settleLegacy<decline>, ownerOfTransaction});
}

}  // namespace krsdk::test::server
