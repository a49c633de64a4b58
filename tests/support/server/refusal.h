#pragma once

#include <string>

#include "tests/support/server/http_listener.h"

namespace krsdk::test::server {

/// The codes that the stand-in servers refuse a request with.
enum class ErrorCode {
  SystemNotFound = 203,
  UserNotFound = 208,
  RequestError = 219,
  TransactionIsNull = 231,
  InvalidHmac = 244,
  WrongAuthCode = 248,
  TransactionStatusInvalid = 267,
  SignatureIsInvalid = 278,
  JsonSchemeNotSupported = 282,
  JsonRequestIncorrect = 283,
  HttpAuthCodeInvalid = 288,
  NotSupported = 289,
  ExtAuthTemplateNotFound = 290,
  ExtAuthFailed = 291,
  UserIsBlocked = 294,
  AutosignSignatureIsInvalid = 299,
  AutosignNotAllowed = 305,
  OperationNotExists = 310,
  TransactionIsNotInOperation = 311,
  RemoteUpdateError = 314,
  KeyIndexWrong = 337,
  ActivationCodeIncorrect = 342,
  PasswordIncorrect = 344,
  PasswordNotSet = 345,
  KycSessionNotExists = 603,
  KycSignatureIsInvalid = 605,
  KycSessionStatusInvalid = 608,
};

/// The message of a refusal of a request that was made under keys which have been replaced since: by a renewal, or by
/// a new registration to autosign.
inline constexpr std::string_view kUnderReplacedKeys = "Made under keys that have been replaced";
/// The same for a request under the keys that a renewal has issued, before their public key is registered.
inline constexpr std::string_view kUnderUnregisteredKeys = "Made under renewed keys that are not registered yet";

/// What a route throws to turn a request down.
struct Refusal {
  ErrorCode code;
  std::string message;

  /// Status 400, and an envelope with the error.
  HttpReply reply() const;
};

inline void require(bool condition, ErrorCode code, std::string message) {
  if (!condition) {
    throw Refusal{code, std::move(message)};
  }
}

}  // namespace krsdk::test::server
