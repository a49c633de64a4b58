#include "sdk/legacy/legacy_request.h"

#include <fmt/core.h>

#include "platform/json_coding.h"

namespace krsdk {
namespace {

constexpr RawValue<LegacyRequestType> kRequestTypes[] = {
    {LegacyRequestType::registerFingerprint, "reg_fingerprint"},
    {LegacyRequestType::registerPublicKey, "reg_pubkey"},
    {LegacyRequestType::registerDeviceToken, "reg_device"},
    {LegacyRequestType::getTransactions, "get_transactions"},
    {LegacyRequestType::getTransactionData, "get_transaction_data"},
    {LegacyRequestType::confirmTransaction, "confirm_transaction"},
    {LegacyRequestType::declineTransaction, "decline_transaction"},
    {LegacyRequestType::eventPasswordInvalid, "password_invalid"},
};

}  // namespace

Json toJson(const LegacyRequestParameters& parameters) {
  return JsonEncoder{}
      .add("system_id", parameters.systemID)
      .add("user_id", parameters.userID)
      .add("fingerprint", parameters.fingerprint)
      .add("public_key", parameters.publicKey)
      .add("device_type", parameters.deviceType)
      .add("device_id", parameters.deviceID)
      .add("auth_code", parameters.authCode)
      .add("event", parameters.event)
      .add("device_info", parameters.deviceInfo)
      .add("transaction_status", parameters.transactionStatus)
      .add("transaction_id", parameters.transactionID)
      .add("confirm_code", parameters.confirmationCode)
      .add("decline_code", parameters.declineCode)
      .add("decline_reason", parameters.declineReason)
      .add("signature", parameters.signature);
}

Json toJson(const LegacyRequestBody& body) {
  return JsonEncoder{}
      .add("request_type", rawValueIn(kRequestTypes, body.type))
      .add("request_version", body.version)
      .add("request", body.parameters)
      .add("$schema", fmt::format("korvane-request-schema-v{}.json", body.version));
}

Request legacyRequest(const InteractionContext& context, const KRUser& user, LegacyRequestType type,
                      LegacyRequestParameters parameters) {
  return {.endpoint = {HTTPMethod::post, context.baseURL},
          .version = context.version,
          .user = user,
          .body = toJson(LegacyRequestBody{type, context.version, std::move(parameters)})};
}

}  // namespace krsdk
