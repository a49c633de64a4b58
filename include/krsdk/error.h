#pragma once

#include <map>

#include <krsdk/server_error.h>

namespace krsdk {

/// A condition that the SDK detected itself. Test for one with `error.code() == KRError::invalidPassword`.
class KRSDK_API KRError : public std::exception {
 public:
  /// The numbers are part of the interface, and so is the spelling.
  enum Code : int {
    secureEnclaveError = 0,  ///< The key store failed; see `message()`.
    processingError = 1,     ///< A server refused some transactions of an operation; see `serverErrors()`.
    internalError = 2,
    storageNotInitialized = 3,
    emptyKeys = 4,
    emptyDeviceToken = 5,
    invalidPassword = 6,
    passwordDoesNotMatchTheConditions = 7,
    invalidActivationCode = 8,
    emptyPassword = 9,
    emptyName = 10,
    missingKAuth = 11,
    missingInteractionURL = 12,
    missingTransactionData = 13,
    missingRequestedData = 14,
    userIsNotActivated = 15,
    userIsNotRegistered = 16,
    userIsExpired = 17,
    userNotFound = 18,
    binaryDataIsUnavaiable = 19,
    binaryDataIsRequired = 20,
    unableToStoreBinaryData = 21,
    binaryDataIsCorrupted = 22,
    endpointUnavailable = 23,
    apiIsNotSupported = 24,
    unsupportedKeyVersion = 25,
    handleInvalid = 26,
    signingError = 27,
    transferStorage = 28,
    scoringUnavailable = 29,
    autosignUnavailable = 30,
    invalidJSON = 31,
    invalidSource = 32,
    invalidQR = 33,
    extAuthNotFound = 34,
    remoteUpdateIsDisabled = 35,
    loginSessionIsExpired = 36,
    externalKeysProcessorIsRequired = 37,
  };

  /// By transaction identifier.
  using ServerErrors = std::map<std::string, KRServerError>;

  /// Only `secureEnclaveError` takes a message.
  KRError(Code code, std::string message = {});
  /// A `processingError`.
  explicit KRError(ServerErrors serverErrors);

  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  const ServerErrors& serverErrors() const { return serverErrors_; }
  /// A text for the user.
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const KRError& a, const KRError& b) {
    return a.code_ == b.code_ && a.message_ == b.message_ && a.serverErrors_ == b.serverErrors_;
  }

 private:
  Code code_;
  std::string message_;
  ServerErrors serverErrors_;
  std::string description_;
};

}  // namespace krsdk
