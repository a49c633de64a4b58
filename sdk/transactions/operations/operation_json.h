#pragma once

#include <krsdk/operations_manager.h>

#include "sdk/models/transaction_data.h"

namespace krsdk {

/// A member of a fetched operation. The server leaves out whose it is.
struct PartialTransaction {
  std::optional<Snippet> snippet;
  std::string transactionId;
  TransactionData transactionData;
};

/// A fetched operation, without the IDs that the request named.
struct PartialOperation {
  bool extendedCheck;
  KROperation::Description description;
  std::vector<PartialTransaction> transactions;
  std::optional<Json::Object> appExtra;
};

/// The server's verdict on one member of a processed operation.
struct ProcessingResultResponse {
  std::string transactionID;
  std::string errorMessage;
  std::int64_t errorCode;

  bool isAccepted() const { return errorCode == 0; }
};

KROperation fromJson(const JsonDecoder& json, As<KROperation>);
KROperation::Description fromJson(const JsonDecoder& json, As<KROperation::Description>);
PartialTransaction fromJson(const JsonDecoder& json, As<PartialTransaction>);
PartialOperation fromJson(const JsonDecoder& json, As<PartialOperation>);
ProcessingResultResponse fromJson(const JsonDecoder& json, As<ProcessingResultResponse>);

}  // namespace krsdk
