#include "tests/support/server/stand_in_server.h"

#include "tests/support/server/router.h"
#include "tests/support/server/transactions.h"

namespace krsdk::test::server {
namespace {

Router allRoutes() {
  Router router;
  addEnrolmentRoutes(router);
  addEventRoutes(router);
  addOperationRoutes(router);
  addRenewalRoutes(router);
  addTransactionRoutes(router);
  return router;
}

Exchange exchangeOf(const Call& call, const HttpReply& reply) {
  Exchange exchange{.method = call.request.method, .target = call.request.target};
  if (const auto user = call.arguments.find("user"); user != call.arguments.end()) {
    exchange.userID = user->second;
  }
  if (call.body.is_object() && call.body.contains("event_type")) {
    exchange.event = call.body.value("event_type", "");
  }
  if (reply.status != 200) {
    exchange.refusal = reply.status;
    const Json envelope = Json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
    if (envelope.is_object()) {
      const Json result = envelope.value(Json::json_pointer{"/answer/result"}, Json::object());
      exchange.refusal = result.value("error_code", reply.status);
      exchange.reason = result.value("error_message", "");
    }
  }
  return exchange;
}

}  // namespace

StandInServer::StandInServer(int version, std::string systemID)
    : version_{version}, records_{.systemID = std::move(systemID)}, listener_{[this](const HttpRequest& request) {
        return serve(request);
      }} {}

void StandInServer::refuse(std::string pattern, ErrorCode code, int times) {
  listener_.answer(std::move(pattern), Refusal{code, "Refused by the test"}.reply(), times);
}

std::string StandInServer::systemID() {
  return withRecords([](const Records& records) { return records.systemID; });
}

void StandInServer::addUser(const UserRecord& user) {
  withRecords([&](Records& records) { records.users.insert_or_assign(user.userID, user); });
}

UserRecord StandInServer::user(const std::string& userID) {
  return withRecords([&](const Records& records) { return records.users.at(userID); });
}

void StandInServer::addTransaction(const TransactionRecord& transaction) {
  withRecords([&](Records& records) { records.transactions.push_back(transaction); });
}

Verdict StandInServer::verdict(const std::string& transactionID) {
  return withRecords([&](Records& records) { return findTransaction(records, transactionID).verdict; });
}

void StandInServer::observe(std::function<void(Records&, const Exchange&)> observer) {
  withRecords([&](const Records&) { observer_ = std::move(observer); });
}

HttpReply StandInServer::serve(const HttpRequest& request) {
  return withRecords([&](Records& records) {
    Call call{.request = request, .records = records, .version = version_, .serverURL = url()};
    HttpReply reply = allRoutes().dispatch(call);
    records.journal.push_back(exchangeOf(call, reply));
    if (observer_) {
      observer_(records, records.journal.back());
    }
    return reply;
  });
}

}  // namespace krsdk::test::server
