#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <krsdk/export.h>

namespace krsdk {

/// An error that a server reported. Test for a known one with `error == KRServerError::userIsBlocked`.
class KRSDK_API KRServerError : public std::exception {
 public:
  /// The codes that the SDK has a text for; a server may send others.
  enum Code : std::int64_t {
    undefined = -1,  ///< The answer was a refusal, but gave no error.
    javaInternalError = 100,
    systemPropertyError = 200,
    systemIdIsNull = 201,
    systemIdIsWrong = 202,
    systemNotFound = 203,
    systemIsDeleted = 204,
    systemNameIsNull = 205,
    userIdIsNull = 206,
    userIdPrefIsNull = 207,
    userNotFound = 208,
    userIsDeleted = 209,
    dsVerifyError = 210,
    dsStructError = 211,
    storeTypeIsWrong = 212,
    keyContainerAliasIsNull = 213,
    keyContainerNotExists = 214,
    transactionDataUidError = 215,
    transactionDataError = 216,
    transactionDataIsNull = 217,
    reportTplIsNull = 218,
    requestError = 219,
    systemIdNotUnique = 220,
    requestSignatureNotValid = 221,
    systemNotValid = 222,
    transactionIsNull = 231,
    transactionChecked = 232,
    errorParseRegisterSystemInfo = 233,
    incorrectUserType = 234,
    collectionIsEmpty = 235,
    noResult = 236,
    pinIsEmpty = 237,
    fprintIsEmpty = 238,
    otpIsNotValid = 239,
    validDateExpired = 240,
    systemTypeIsWrong = 241,
    spartLengthIsWrong = 242,
    dataTypeIsWrong = 243,
    invalidHmac = 244,
    keyInfoNotFound = 245,
    wrongSystemType = 246,
    fprintIsNotEmpty = 247,
    wrongAuthCode = 248,
    confirmTypeIsNull = 249,
    storeTypeIsNull = 250,
    deviceTypeIsNull = 251,
    transactionDataTypeIsNull = 252,
    userIdPrefTooLong = 253,
    confirmCodeLengthIsWrong = 254,
    confirmCodeIsNull = 255,
    transactionIdIsNull = 256,
    statusListIsEmpty = 257,
    deviceIdIsNull = 258,
    deviceTypeIsIncorrect = 259,
    invalidOtp = 261,
    invalidKdf = 263,
    pinLengthIsWrong = 264,
    pushIdIsNull = 265,
    transactionStatusInvalid = 267,
    authCodeIsNull = 268,
    statusListIsIncorrect = 269,
    declineReasonIsNull = 270,
    transactionIsNotUnique = 271,
    billDateCorrupted = 272,
    userBillDateCorrupted = 273,
    transactionIsDeleted = 274,
    billRequestAlreadyProcessed = 275,
    pubkeyIsEmpty = 276,
    pubkeyIsNotEmpty = 277,
    signatureIsInvalid = 278,
    signatureIsNull = 279,
    signatureAndConfirmCodeAreNu = 280,
    transactionExpired = 281,
    jsonSchemeNotSupported = 282,
    jsonRequestIncorrect = 283,
    httpAuthCodeInvalid = 288,
    notSupported = 289,
    extAuthTemplateNotFound = 290,
    extAuthFailed = 291,
    extAuthTypeNotSupported = 292,
    extAuthNeeded = 293,
    userIsBlocked = 294,
    keyExpired = 295,
    pushNotFound = 297,
    scoringSettingsIsNull = 298,
    autosingSignatureIsInvalid = 299,
    serverScoringSettingsIncorre = 300,
    scoringFailed = 301,
    highScoringRiskLevel = 302,
    autosignFailed = 304,
    autosignNotAllowed = 305,
    attemptIdIsNull = 306,
    operationNotExists = 310,
    transactionIsNotInOperation = 311,
    operationStatusInvalid = 312,
    createOperationError = 313,
    remoteUpdateError = 314,
    remoteUpdateErrorBlock = 315,
    remoteUpdateDisabled = 316,
    operationExpired = 317,
    dnIsNull = 318,
    certRequestParamsIsNull = 319,
    certIssueError = 320,
    noCertRequest = 321,
    noCert = 322,
    noPkiSettingsDefined = 323,
    canNotUseCertificateChain = 324,
    certStatusInvalid = 325,
    certRevokeError = 326,
    keyIndexObsoleted = 336,
    keyIndexWrong = 337,
    deviceFingerprintMismatch = 338,
    keyNotActivated = 340,
    activationAttemptsExceeded = 341,
    activationCodeIncorrect = 342,
    passwordAttemptsExceeded = 343,
    passwordIncorrect = 344,
    passwordNotSet = 345,
    credentialsNotInitialized = 346,
  };

  KRServerError(std::int64_t errorCode, std::string errorMessage = {});

  std::int64_t errorCode() const { return errorCode_; }
  /// The server's own words; may be empty.
  const std::string& errorMessage() const { return errorMessage_; }
  /// A text for the user: the SDK's for a known code, else the server's.
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  /// Whether `error` is a server error with the code of this one.
  bool matches(const std::exception& error) const;

  /// The messages are not compared.
  friend bool operator==(const KRServerError& a, const KRServerError& b) { return a.errorCode_ == b.errorCode_; }

 private:
  std::int64_t errorCode_;
  std::string errorMessage_;
  std::string description_;
};

}  // namespace krsdk
