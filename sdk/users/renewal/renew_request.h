#pragma once

#include "platform/json_coding.h"
#include "sdk/crypto/cryptor.h"

namespace krsdk {

/// A server's first answer to a renewal. Only the challenge is used.
struct RenewKeyChallenge {
  std::string userId;
  std::string systemId;
  double expirationTimestamp;
  std::int64_t keyFlags;
  /// In hexadecimal.
  std::string challenge;
  std::string expirationDate;
};

RenewKeyChallenge fromJson(const JsonDecoder& json, As<RenewKeyChallenge>);

/// Proves that the device holds the user's current keys, and vouches with them for a new one. All in hexadecimal.
struct RenewRequest {
  /// `password` opens the user's HMAC key, and `signer` signs with the current key. Throws `internalError` if the
  /// system has no randomness for the salt.
  RenewRequest(const KRUser& user, const RenewKeyChallenge& challenge, const SecretBytes& password,
               std::string newPublicKey, const SignFunction& signer);

  /// These two cover the challenge, the salt, the user and the time.
  std::string signature;
  std::string confirmationCode;
  std::string salt;
  std::string publicKey;
  /// Covers the key's bytes, not its text.
  std::string publicKeySignature;
  /// As it was given.
  SecretBytes password;
};

/// The answer that carries a new key document, at a renewal and at a restoration.
struct RenewUpdatedKey {
  SecretBytes keyJSON;
};

RenewUpdatedKey fromJson(const JsonDecoder& json, As<RenewUpdatedKey>);

}  // namespace krsdk
