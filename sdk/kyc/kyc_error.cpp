#include <krsdk/kyc_error.h>

#include "platform/json_coding.h"
#include "sdk/errors/localized_text.h"

namespace krsdk {
namespace {

using E = KRKYCError;

constexpr ErrorText<E::Code> kTexts[] = {
    {E::internalError, "internal_error", "An internal error occurred at the verification service."},
    {E::publicKeyNotSet, "public_key_not_set", "The session's public key is missing."},
    {E::sourceTypeNotSet, "source_type_not_set", "The kind of the uploaded media is missing."},
    {E::sessionNotExists, "session_not_exists", "The verification session does not exist."},
    {E::signatureNotSet, "signature_not_set", "The request's signature is missing."},
    {E::signatureIsInvalid, "signature_is_invalid", "The request's signature is not valid."},
    {E::saltNotSet, "salt_not_set", "The request's salt is missing."},
    {E::challengeNotFound, "challenge_not_found", "The challenge was not found."},
    {E::sessionStatusInvalid, "session_status_invalid", "The session's status does not allow this."},
    {E::krKeyNotSet, "krkey_not_set", "No key has been issued for this session yet."},
    {E::sessionIsNull, "session_is_null", "The session is missing."},
    {E::analyseResultsAreNull, "analysis_results_are_null", "The media have not been analysed yet."},
    {E::ocrResultsAreNull, "ocr_results_are_null", "The documents have not been read yet."},
    {E::krErrorGetKey, "kr_error_get_keys", "The key could not be fetched from the server."},
};

}  // namespace

KRKYCError::KRKYCError(std::int64_t errorCode, std::string errorMessage)
    : errorCode_{errorCode},
      errorMessage_{std::move(errorMessage)},
      description_{localizedText("KYCErrors", kTexts, static_cast<Code>(errorCode)).value_or(errorMessage_)} {}

KRKYCError KRKYCError::decode(const Json& json) {
  const JsonDecoder error{json};
  return {error.required<std::int64_t>("error_code"), error.required<std::string>("error_message")};
}

Json KRKYCError::encode() const { return Json::Object{{"error_code", errorCode_}, {"error_message", errorMessage_}}; }

bool KRKYCError::matches(const std::exception& error) const {
  const auto* kycError = dynamic_cast<const KRKYCError*>(&error);
  return kycError && *kycError == *this;
}

}  // namespace krsdk
