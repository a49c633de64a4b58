#pragma once

#include <krsdk/json.h>

namespace krsdk {

/// The errors of the KYC protocol, with their texts.
///
/// No operation throws one: a connector's refusal arrives as a `KRServerError`. Make one from that error's code and
/// message to compare it or to show it.
class KRSDK_API KRKYCError : public std::exception {
 public:
  enum Code : std::int64_t {
    undefined = -1,
    internalError = 100,
    publicKeyNotSet = 601,
    sourceTypeNotSet = 602,
    sessionNotExists = 603,
    signatureNotSet = 604,
    signatureIsInvalid = 605,
    saltNotSet = 606,
    challengeNotFound = 607,
    sessionStatusInvalid = 608,
    krKeyNotSet = 609,
    sessionIsNull = 610,
    analyseResultsAreNull = 611,
    ocrResultsAreNull = 612,
    krErrorGetKey = 620,
  };

  KRKYCError(std::int64_t errorCode, std::string errorMessage = {});

  /// Throws `DecodingError`.
  static KRKYCError decode(const Json& json);
  Json encode() const;

  std::int64_t errorCode() const { return errorCode_; }
  const std::string& errorMessage() const { return errorMessage_; }
  /// A text for the user: the SDK's for a known code, else the message.
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  /// Whether `error` is a KYC error with the code of this one.
  bool matches(const std::exception& error) const;

  /// The messages are not compared.
  friend bool operator==(const KRKYCError& a, const KRKYCError& b) { return a.errorCode_ == b.errorCode_; }

 private:
  std::int64_t errorCode_;
  std::string errorMessage_;
  std::string description_;
};

}  // namespace krsdk
