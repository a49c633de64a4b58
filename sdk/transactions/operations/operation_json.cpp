#include "sdk/transactions/operations/operation_json.h"

namespace krsdk {

KROperation KROperation::decode(const Json& json) { return decodeJson<KROperation>(json); }

KROperation fromJson(const JsonDecoder& json, As<KROperation>) {
  return {
      .operationID = json.required<std::string>("operation_id"),
      .description = json.optional<KROperation::Description>("description"),
      .systemID = json.required<std::string>("system_id"),
      .userID = json.required<std::string>("user_id"),
      .appExtra = decodeAppExtra(json),
      .transactions = json.required<std::vector<KRTransaction>>("transactions"),
  };
}

KROperation::Description fromJson(const JsonDecoder& json, As<KROperation::Description>) {
  return {json.required<std::string>("text"), json.required<TextRenderType>("text_render_type")};
}

PartialTransaction fromJson(const JsonDecoder& json, As<PartialTransaction>) {
  return {
      .snippet = json.optional<Snippet>("snippet"),
      .transactionId = json.required<std::string>("transaction_id"),
      .transactionData = json.required<TransactionData>("transaction_data"),
  };
}

PartialOperation fromJson(const JsonDecoder& json, As<PartialOperation>) {
  return {
      .extendedCheck = json.required<bool>("extended_check"),
      .description = json.required<KROperation::Description>("description"),
      .transactions = json.required<std::vector<PartialTransaction>>("transactions"),
      .appExtra = decodeAppExtra(json),
  };
}

ProcessingResultResponse fromJson(const JsonDecoder& json, As<ProcessingResultResponse>) {
  return {
      .transactionID = json.required<std::string>("transaction_id"),
      .errorMessage = json["result"].required<std::string>("error_message"),
      .errorCode = json["result"].required<std::int64_t>("error_code"),
  };
}

}  // namespace krsdk
