#include <krsdk/error.h>

#include "sdk/errors/localized_text.h"

namespace krsdk {
namespace {

using E = KRError;

constexpr ErrorText<E::Code> kTexts[] = {
    {E::processingError, "processing_error", "Some transactions of the operation were refused."},
    {E::internalError, "internal_error", "An internal error occurred."},
    {E::storageNotInitialized, "storage_not_initialized", "The user store is not open. Initialize the SDK first."},
    {E::emptyKeys, "empty_keys_content", "The user has no keys."},
    {E::emptyDeviceToken, "empty_device_token", "The device token is empty."},
    {E::invalidPassword, "invalid_password", "The password is wrong."},
    {E::passwordDoesNotMatchTheConditions, "password_does_not_match_conditions",
     "The password does not meet the requirements."},
    {E::invalidActivationCode, "invalid_activation_code", "The activation code is wrong."},
    {E::emptyPassword, "empty_password", "The password is empty."},
    {E::emptyName, "empty_name", "The name is empty."},
    {E::missingKAuth, "missing_kauth", "The user's authentication key is missing."},
    {E::missingInteractionURL, "missing_interaction_url", "The user has no server address."},
    {E::missingTransactionData, "missing_transaction_data", "The transaction has no data to sign."},
    {E::missingRequestedData, "missing_requested_data", "The requested data is missing."},
    {E::userIsNotActivated, "user_is_not_activated", "The user has not been activated."},
    {E::userIsNotRegistered, "user_is_not_registered", "The user has not been registered on the server."},
    {E::userIsExpired, "user_is_expired", "The user's keys have expired."},
    {E::userNotFound, "user_not_found", "The user was not found on this device."},
    {E::binaryDataIsUnavaiable, "binary_unavailable", "The transaction's file is not available."},
    {E::binaryDataIsRequired, "binary_required", "Download the transaction's file first."},
    {E::unableToStoreBinaryData, "unable_to_store_binary_data", "The transaction's file could not be saved."},
    {E::binaryDataIsCorrupted, "binary_data_is_corrupted", "The transaction's file is damaged."},
    {E::endpointUnavailable, "endpoint_unavailable", "The server cannot be reached."},
    {E::apiIsNotSupported, "api_is_not_supported", "The server's version does not support this operation."},
    {E::unsupportedKeyVersion, "unsupported_key_version", "This version of the key is not supported."},
    {E::handleInvalid, "invalid_handle", "The key is locked. Enter the password again."},
    {E::signingError, "signing_error", "The data could not be signed."},
    {E::transferStorage, "transfer_storage", "The stored data could not be transferred."},
    {E::scoringUnavailable, "scoring_unavailable", "Risk scoring is not available for this user."},
    {E::autosignUnavailable, "autosign_unavailable", "Automatic signing is not available for this user."},
    {E::invalidJSON, "invalid_json", "The data is not the expected JSON."},
    {E::invalidSource, "invalid_source", "The data is not a key document."},
    {E::invalidQR, "invalid_qr", "The QR code is not valid."},
    {E::extAuthNotFound, "ext_auth_not_found", "This kind of extended authentication is not available."},
    {E::remoteUpdateIsDisabled, "remote_update_disabled", "Remote update is turned off for this user."},
    {E::loginSessionIsExpired, "login_session_is_expired", "The login session has expired."},
    {E::externalKeysProcessorIsRequired, "external_keys_processor_is_required",
     "An external token is required to use this key."},
};

}  // namespace

KRError::KRError(Code code, std::string message)
    : code_{code},
      message_{std::move(message)},
      description_{localizedText("Errors", kTexts, code).value_or(message_)} {}

KRError::KRError(ServerErrors serverErrors) : KRError{processingError} {
  serverErrors_ = std::move(serverErrors);
  for (const auto& [transactionID, error] : serverErrors_) {
    description_ += " " + transactionID + ": " + error.errorDescription();
  }
}

}  // namespace krsdk
