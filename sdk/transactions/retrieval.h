#pragma once

#include <krsdk/transactions_manager.h>

#include "sdk/network/interaction.h"

// What brings transactions from the server to the device.

namespace krsdk {

/// Yields the IDs of the transactions that wait for an answer.
struct GetTransactionsListInteraction {
  static constexpr Version compatibleVersion = kAnyVersion;
  KRUser user;

  std::vector<std::string> perform(const InteractionContext& context) const;
};

/// A legacy server sends the binary data along, and this stores it.
struct GetTransactionInteraction {
  static constexpr Version compatibleVersion = kAnyVersion;
  std::string transactionID;
  KRUser user;

  KRTransaction perform(const InteractionContext& context) const;

 private:
  KRTransaction fetch(const InteractionContext& context) const;
  KRTransaction fetchLegacy(const InteractionContext& context) const;
};

/// Makes sure that the transaction's file exists. One that does is never fetched again.
struct GetTransactionBinaryDataInteraction {
  static constexpr Version compatibleVersion = kAnyVersion;
  KRTransaction transaction;
  KRUser user;

  KRTransaction perform(const InteractionContext& context) const;
};

struct GetTransactionStatusInteraction {
  static constexpr Version compatibleVersion{.min = 6};
  std::string transactionID;
  KRUser user;

  KRTransactionStatus perform(const InteractionContext& context) const;
};

}  // namespace krsdk
