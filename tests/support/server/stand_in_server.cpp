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

HttpReply StandInServer::serve(const HttpRequest& request) {
  return withRecords([&](Records& records) {
    Call call{.request = request, .records = records, .version = version_, .serverURL = url()};
    return allRoutes().dispatch(call);
  });
}

}  // namespace krsdk::test::server
