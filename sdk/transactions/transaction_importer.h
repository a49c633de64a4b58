#pragma once

#include <memory>

#include <krsdk/transaction.h>

#include "sdk/users/qr/source_type.h"

namespace krsdk {

/// Reads transactions of one format.
class TransactionImporter {
 public:
  virtual ~TransactionImporter() = default;
  /// Nothing, after a log line with the reason, if the text is no such transaction.
  virtual std::optional<KRTransaction> importTransaction(std::string_view source) const = 0;
};

class JSONTransactionImporter final : public TransactionImporter {
 public:
  std::optional<KRTransaction> importTransaction(std::string_view source) const override;
};

/// A line each for the code type, the system, the user, the transaction, the confirmation type and the code length.
/// All that follows is the text, byte for byte.
class PlainTextTransactionImporter final : public TransactionImporter {
 public:
  std::optional<KRTransaction> importTransaction(std::string_view source) const override;
};

/// Transactions have no XML form, so that type gets the plain-text importer, which refuses it.
std::unique_ptr<TransactionImporter> makeTransactionImporter(ImportSourceType type);

}  // namespace krsdk
