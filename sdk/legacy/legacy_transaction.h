#pragma once

#include <krsdk/transaction.h>
#include <krsdk/user.h>

#include "sdk/models/transaction_data.h"

namespace krsdk {

/// A legacy server's answer to `getTransactionData`.
struct LegacyTransaction {
  std::int64_t confirmationCodeLength;
  TransactionData transactionData;

  /// The answer names neither the transaction nor the user. Its binary data is the caller's to store.
  KRTransaction asTransaction(std::string transactionID, const KRUser& user) const;
};

LegacyTransaction fromJson(const JsonDecoder& json, As<LegacyTransaction>);

}  // namespace krsdk
