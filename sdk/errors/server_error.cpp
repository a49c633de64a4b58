#include "sdk/errors/localized_text.h"
#include "sdk/errors/server_error_json.h"

namespace krsdk {
namespace {

using E = KRServerError;

constexpr ErrorText<E::Code> kTexts[] = {
    {E::undefined, "undefined", "The server refused the request without giving a reason."},
    {E::javaInternalError, "java_internal_error", "An internal error occurred on the server."},
    {E::systemPropertyError, "system_property_error", "The server is not configured correctly."},
    {E::systemIdIsNull, "system_id_is_null", "The system identifier is missing."},
    {E::systemIdIsWrong, "system_id_is_wrong", "The system identifier is wrong."},
    {E::systemNotFound, "system_not_found", "The system was not found."},
    {E::systemIsDeleted, "system_is_deleted", "The system has been deleted."},
    {E::systemNameIsNull, "system_name_is_null", "The system name is missing."},
    {E::userIdIsNull, "user_id_is_null", "The user identifier is missing."},
    {E::userIdPrefIsNull, "user_id_pref_is_null", "The user identifier prefix is missing."},
    {E::userNotFound, "user_not_found", "The user was not found on the server."},
    {E::userIsDeleted, "user_is_deleted", "The user has been deleted."},
    {E::dsVerifyError, "ds_verify_error", "The digital signature could not be verified."},
    {E::dsStructError, "ds_struct_error", "The digital signature is malformed."},
    {E::storeTypeIsWrong, "store_type_is_wrong", "The storage type is wrong."},
    {E::keyContainerAliasIsNull, "key_container_alias_is_null", "The key container alias is missing."},
    {E::keyContainerNotExists, "key_container_not_exists", "The key container does not exist."},
    {E::transactionDataUidError, "transaction_data_uid_error", "The identifier of the transaction data is wrong."},
    {E::transactionDataError, "transaction_data_error", "The transaction data is wrong."},
    {E::transactionDataIsNull, "transaction_data_is_null", "The transaction data is missing."},
    {E::reportTplIsNull, "report_tpl_is_null", "The report template is missing."},
    {E::requestError, "request_error", "The request is not valid."},
    {E::systemIdNotUnique, "system_id_not_unique", "The system identifier is already in use."},
    {E::requestSignatureNotValid, "request_signature_not_valid", "The request signature is not valid."},
    {E::systemNotValid, "system_not_valid", "The system is not valid."},
    {E::transactionIsNull, "transaction_is_null", "The transaction was not found."},
    {E::transactionChecked, "transaction_checked", "The transaction has already been processed."},
    {E::errorParseRegisterSystemInfo, "error_parse_register_system_info",
     "The system's registration data could not be read."},
    {E::incorrectUserType, "incorrect_user_type", "The user type is wrong."},
    {E::collectionIsEmpty, "collection_is_empty", "The list is empty."},
    {E::noResult, "no_result", "Nothing was found."},
    {E::pinIsEmpty, "pin_is_empty", "The PIN is empty."},
    {E::fprintIsEmpty, "fprint_is_empty", "The device fingerprint is missing."},
    {E::otpIsNotValid, "otp_is_not_valid", "The one-time password is not valid."},
    {E::validDateExpired, "valid_date_expired", "The validity period has ended."},
    {E::systemTypeIsWrong, "system_type_is_wrong", "The system type is wrong."},
    {E::spartLengthIsWrong, "spart_length_is_wrong", "The length of the key's second part is wrong."},
    {E::dataTypeIsWrong, "data_type_is_wrong", "The data type is wrong."},
    {E::invalidHmac, "invalid_hmac", "The confirmation code is not valid."},
    {E::keyInfoNotFound, "key_info_not_found", "The key information was not found."},
    {E::wrongSystemType, "wrong_system_type", "This type of system does not allow the operation."},
    {E::fprintIsNotEmpty, "fprint_is_not_empty", "A device fingerprint is already registered."},
    {E::wrongAuthCode, "wrong_auth_code", "The authentication code is wrong."},
    {E::confirmTypeIsNull, "confirm_type_is_null", "The confirmation type is missing."},
    {E::storeTypeIsNull, "store_type_is_null", "The storage type is missing."},
    {E::deviceTypeIsNull, "device_type_is_null", "The device type is missing."},
    {E::transactionDataTypeIsNull, "transaction_data_type_is_null", "The type of the transaction data is missing."},
    {E::userIdPrefTooLong, "user_id_pref_too_long", "The user identifier prefix is too long."},
    {E::confirmCodeLengthIsWrong, "confirm_code_length_is_wrong", "The confirmation code has the wrong length."},
    {E::confirmCodeIsNull, "confirm_code_is_null", "The confirmation code is missing."},
    {E::transactionIdIsNull, "transaction_id_is_null", "The transaction identifier is missing."},
    {E::statusListIsEmpty, "status_list_is_empty", "The list of statuses is empty."},
    {E::deviceIdIsNull, "device_id_is_null", "The device identifier is missing."},
    {E::deviceTypeIsIncorrect, "device_type_is_incorrect", "The device type is wrong."},
    {E::invalidOtp, "invalid_otp", "The one-time password is wrong."},
    {E::invalidKdf, "invalid_kdf", "The key derivation function is not valid."},
    {E::pinLengthIsWrong, "pin_length_is_wrong", "The PIN has the wrong length."},
    {E::pushIdIsNull, "push_id_is_null", "The push identifier is missing."},
    {E::transactionStatusInvalid, "transaction_status_invalid", "The transaction's status does not allow this."},
    {E::authCodeIsNull, "auth_code_is_null", "The authentication code is missing."},
    {E::statusListIsIncorrect, "status_list_is_incorrect", "The list of statuses is wrong."},
    {E::declineReasonIsNull, "decline_reason_is_null", "The reason for declining is missing."},
    {E::transactionIsNotUnique, "transaction_is_not_unique", "The transaction already exists."},
    {E::billDateCorrupted, "bill_date_corrupted", "The billing date is damaged."},
    {E::userBillDateCorrupted, "user_bill_date_corrupted", "The user's billing date is damaged."},
    {E::transactionIsDeleted, "transaction_is_deleted", "The transaction has been deleted."},
    {E::billRequestAlreadyProcessed, "bill_request_already_processed",
     "The billing request has already been processed."},
    {E::pubkeyIsEmpty, "pubkey_is_empty", "No public key is registered."},
    {E::pubkeyIsNotEmpty, "pubkey_is_not_empty", "A public key is already registered."},
    {E::signatureIsInvalid, "signature_is_invalid", "The signature is not valid."},
    {E::signatureIsNull, "signature_is_null", "The signature is missing."},
    {E::signatureAndConfirmCodeAreNu, "signature_and_confirm_code_are_null",
     "Both the signature and the confirmation code are missing."},
    {E::transactionExpired, "transaction_expired", "The transaction has expired."},
    {E::jsonSchemeNotSupported, "json_scheme_not_supported", "The request's JSON schema is not supported."},
    {E::jsonRequestIncorrect, "json_request_incorrect", "The request's JSON is not valid."},
    {E::httpAuthCodeInvalid, "http_auth_code_invalid", "The request could not be authenticated."},
    {E::notSupported, "not_supported", "The server does not support this operation."},
    {E::extAuthTemplateNotFound, "ext_auth_template_not_found", "No extended-authentication template was found."},
    {E::extAuthFailed, "ext_auth_failed", "Extended authentication failed."},
    {E::extAuthTypeNotSupported, "ext_auth_type_not_supported",
     "This kind of extended authentication is not supported."},
    {E::extAuthNeeded, "ext_auth_needed", "Extended authentication is required."},
    {E::userIsBlocked, "user_is_blocked", "The user is blocked."},
    {E::keyExpired, "key_expired", "The key has expired."},
    {E::pushNotFound, "push_not_found", "The push notification was not found."},
    {E::scoringSettingsIsNull, "scoring_settings_is_null", "The scoring settings are missing."},
    {E::autosingSignatureIsInvalid, "autosing_signature_is_invalid", "The automatic signature is not valid."},
    {E::serverScoringSettingsIncorre, "server_scoring_settings_incorrect", "The server's scoring settings are wrong."},
    {E::scoringFailed, "scoring_failed", "Risk scoring failed."},
    {E::highScoringRiskLevel, "high_scoring_risk_level", "The risk is too high."},
    {E::autosignFailed, "autosign_failed", "Automatic signing failed."},
    {E::autosignNotAllowed, "autosign_not_allowed", "Automatic signing is not allowed."},
    {E::attemptIdIsNull, "attempt_id_is_null", "The attempt identifier is missing."},
    {E::operationNotExists, "operation_not_exists", "The operation does not exist."},
    {E::transactionIsNotInOperation, "transaction_is_not_in_operation",
     "The transaction is not part of the operation."},
    {E::operationStatusInvalid, "operation_status_invalid", "The operation's status does not allow this."},
    {E::createOperationError, "create_operation_error", "The operation could not be created."},
    {E::remoteUpdateError, "remote_update_error", "The remote update failed."},
    {E::remoteUpdateErrorBlock, "remote_update_error_block", "Remote update is blocked."},
    {E::remoteUpdateDisabled, "remote_update_disabled", "Remote update is turned off."},
    {E::operationExpired, "operation_expired", "The operation has expired."},
    {E::dnIsNull, "dn_is_null", "The distinguished name is missing."},
    {E::certRequestParamsIsNull, "cert_request_params_is_null",
     "The parameters of the certificate request are missing."},
    {E::certIssueError, "cert_issue_error", "The certificate could not be issued."},
    {E::noCertRequest, "no_cert_request", "There is no certificate request."},
    {E::noCert, "no_cert", "There is no certificate."},
    {E::noPkiSettingsDefined, "no_pki_settings_defined", "The server has no PKI settings."},
    {E::canNotUseCertificateChain, "can_not_use_certificate_chain", "The certificate chain cannot be used."},
    {E::certStatusInvalid, "cert_status_invalid", "The certificate's status does not allow this."},
    {E::certRevokeError, "cert_revoke_error", "The certificate could not be revoked."},
    {E::keyIndexObsoleted, "key_index_obsoleted", "The key has been replaced by a newer one."},
    {E::keyIndexWrong, "key_index_wrong", "The key index is wrong."},
    {E::deviceFingerprintMismatch, "device_fingerprint_mismatch", "The key is registered to another device."},
    {E::keyNotActivated, "key_not_activated", "The key has not been activated."},
    {E::activationAttemptsExceeded, "activation_attempts_exceeded", "There were too many activation attempts."},
    {E::activationCodeIncorrect, "activation_code_incorrect", "The activation code is wrong."},
    {E::passwordAttemptsExceeded, "password_attempts_exceeded", "There were too many password attempts."},
    {E::passwordIncorrect, "password_incorrect", "The password is wrong."},
    {E::passwordNotSet, "password_not_set", "No password has been set."},
    {E::credentialsNotInitialized, "credentials_not_initialized", "The credentials have not been set up."},
};

}  // namespace

KRServerError::KRServerError(std::int64_t errorCode, std::string errorMessage)
    : errorCode_{errorCode},
      errorMessage_{std::move(errorMessage)},
      description_{localizedText("ServerErrors", kTexts, static_cast<Code>(errorCode)).value_or(errorMessage_)} {}

bool KRServerError::matches(const std::exception& error) const {
  const auto* serverError = dynamic_cast<const KRServerError*>(&error);
  return serverError && *serverError == *this;
}

KRServerError fromJson(const JsonDecoder& json, As<KRServerError>) {
  const auto code = json.required<std::int64_t>("error_code");
  const auto message = json.optional<std::string>("error_message");
  return {code, message ? *message : json.required<std::string>("error_description")};
}

Json toJson(const KRServerError& error) {
  return JsonEncoder{}.add("error_code", error.errorCode()).add("error_message", error.errorMessage());
}

}  // namespace krsdk
