#include <set>

#include "tests/support/server/transactions.h"

// An operation is the transactions that name it.

namespace krsdk::test::server {
namespace {

HttpReply list(Call& call) {
  std::set<std::string> ids;
  for (const TransactionRecord& transaction : call.records.transactions) {
    if (awaitsCaller(call, transaction) && !transaction.operationID.empty()) {
      ids.insert(transaction.operationID);
    }
  }
  return answer("operations", ids);
}

Json rawText(const std::string& text) { return {{"text", text}, {"text_render_type", "raw"}}; }

HttpReply data(Call& call) {
  const std::string& id = call.arguments.at("operation");
  Json members = Json::array();
  for (const TransactionRecord& transaction : call.records.transactions) {
    if (awaitsCaller(call, transaction) && transaction.operationID == id) {
      members.push_back({{"transaction_id", transaction.id},
                         {"transaction_data", transactionData(call, transaction)},
                         {"snippet", transaction.snippet ? rawText(*transaction.snippet) : Json{}}});
    }
  }
  require(!members.empty(), ErrorCode::OperationNotExists, "No operation " + id);
  return answer("operation",
                {{"extended_check", false}, {"description", rawText("Operation " + id)}, {"transactions", members}});
}

/// A refusal is the result of that member, not of the request.
Json settleMember(const Call& call, const Json& entry, void (*settle)(const Call&, TransactionRecord&, const Json&)) {
  const std::string id = entry.at("transaction_id");
  Json result{{"error_code", 0}, {"error_message", "Success"}};
  try {
    TransactionRecord& transaction = ownTransaction(call, id);
    require(transaction.operationID == call.arguments.at("operation"), ErrorCode::TransactionIsNotInOperation,
            "No member");
    settle(call, transaction, entry);
  } catch (const Refusal& refusal) {
    result = {{"error_code", static_cast<int>(refusal.code)}, {"error_message", refusal.message}};
  }
  return {{"transaction_id", id}, {"result", result}};
}

HttpReply process(Call& call) {
  Json results = Json::array();
  for (const Json& entry : call.body.at("confirm")) {
    results.push_back(settleMember(call, entry, confirm));
  }
  for (const Json& entry : call.body.at("decline")) {
    results.push_back(settleMember(call, entry, decline));
  }
  return answer("results", results);
}

}  // namespace

void addOperationRoutes(Router& router) {
  router.paths.push_back({"POST", "{system}/users/{user}/operations/get_list", list, 4});
  router.paths.push_back({"POST", "{system}/users/{user}/operations/{operation}/get_data", data});
  router.paths.push_back({"POST", "{system}/users/{user}/operations/{operation}/process", process});
}

}  // namespace krsdk::test::server
