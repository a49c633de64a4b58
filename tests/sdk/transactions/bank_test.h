#pragma once

#include <gmock/gmock.h>

#include <krsdk/krsdk.h>

#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"
#include "tests/support/stored_user.h"

namespace krsdk::test {

using server::TransactionRecord;
using server::Verdict;
using Transactions = KRTransactionsManager;

/// A server, and its user "u1", who is ready to sign.
struct Bank : server::StandInServer {
  explicit Bank(KRUser::CryptingType type = KRUser::CryptingType::ecdsa, int version = kLatestVersion,
                std::string systemID = "s1")
      : StandInServer{version, std::move(systemID)}, customer{storedUser(*this, importedUser(type))} {
    holdPassword(customer);
  }

  /// Adds the transaction and fetches it, without its binary data.
  KRTransaction issue(const TransactionRecord& record) {
    addTransaction(record);
    return Transactions::getTransaction(record.id, customer).get();
  }

  /// The same with it.
  KRTransaction deliver(const TransactionRecord& record) {
    const KRTransaction transaction = issue(record);
    return transaction.hasBinaryData() ? Transactions::getTransactionBinaryData(transaction, customer).get()
                                       : transaction;
  }

  void sign(const KRTransaction& transaction) const { Transactions::sign(transaction, customer, {}, {}).get(); }

  /// Gives the user a codeword at the server.
  KRExtendedAuthTemplate agreeOnCodeword(const std::string& codeword) {
    withRecords([&](server::Records& records) {
      records.users.at("u1").templateType = "codeword";
      records.users.at("u1").templateValue = codeword;
    });
    return KRExtendedAuthTemplate::decode(Json::Object{{"template_type", "codeword"}, {"authorize_data", codeword}});
  }

  KRUser customer;
};

struct BankTest : testing::Test {
  BankTest() { startSDK(); }
};

}  // namespace krsdk::test
