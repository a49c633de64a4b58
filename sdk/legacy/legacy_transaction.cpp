#include "sdk/legacy/legacy_transaction.h"

namespace krsdk {

KRTransaction LegacyTransaction::asTransaction(std::string transactionID, const KRUser& user) const {
  // A legacy server signs neither snippet nor attributes, so whatever else its payload holds is left aside.
  return {
      .transactionID = std::move(transactionID),
      .userID = user.userID,
      .systemID = user.systemID,
      .confirmationCodeLength = codeLengthOrDefault(confirmationCodeLength),
      .text = transactionData.transactionText,
      .appExtra = transactionData.appExtra,
      .internal = {.isAutosignEnabled = false},
  };
}

LegacyTransaction fromJson(const JsonDecoder& json, As<LegacyTransaction>) {
  return {json.required<std::int64_t>("confirm_code_length"), json.required<TransactionData>("transaction_data")};
}

}  // namespace krsdk
