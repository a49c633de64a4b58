#pragma once

#include "tests/support/server/router.h"

// How the server shows a transaction and judges an answer to it, alone or in an operation.

namespace krsdk::test::server {

/// Refuses an unknown ID.
TransactionRecord& findTransaction(Records& records, const std::string& id);
/// The same, and refuses another user's.
TransactionRecord& ownTransaction(const Call& call, const std::string& id);
bool awaitsCaller(const Call& call, const TransactionRecord& transaction);

/// The "transaction_data" of API version 3 and above.
Json transactionData(const Call& call, const TransactionRecord& transaction);

/// Each settles a pending transaction if `entry` verifies, and refuses otherwise.
void confirm(const Call& call, TransactionRecord& transaction, const Json& entry);
void decline(const Call& call, TransactionRecord& transaction, const Json& entry);
void autoconfirm(const Call& call, TransactionRecord& transaction, const Json& entry);

}  // namespace krsdk::test::server
