#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include <krsdk/date.h>
#include <krsdk/export.h>
#include <krsdk/extended_auth.h>
#include <krsdk/secret_bytes.h>
#include <krsdk/user_options.h>

namespace krsdk {

/// The forms that a user's two secret keys take. The SDK's own: a host never needs to look inside.
namespace keys_content {

/// From a key document, under the activation secret: the ciphertext followed by its HMAC.
struct ImportedEncryptedECB {
  Bytes content;
  bool operator==(const ImportedEncryptedECB&) const = default;
};

/// From a key document, under the activation secret.
struct ImportedEncryptedCBC {
  Bytes content;
  Bytes iv;
  Bytes hmac;
  bool operator==(const ImportedEncryptedCBC&) const = default;
};

/// From a key document that needs no activation.
struct ImportedDecrypted {
  SecretBytes kHMAC;
  SecretBytes kAuth;
  bool operator==(const ImportedDecrypted&) const = default;
};

/// As an earlier generation of the SDK stored them.
struct LegacyStoredEncrypted {
  Bytes keys;
  std::optional<Bytes> privateKey;
  std::optional<Bytes> publicKey;
  bool operator==(const LegacyStoredEncrypted&) const = default;
};

/// In the user store, not in the value.
struct StoredEncrypted {
  bool operator==(const StoredEncrypted&) const = default;
};

}  // namespace keys_content

using KeysContent =
    std::variant<keys_content::ImportedEncryptedECB, keys_content::ImportedEncryptedCBC,
                 keys_content::ImportedDecrypted, keys_content::LegacyStoredEncrypted, keys_content::StoredEncrypted>;

/// One enrolment of one person at one server. A plain value, made by importing a key document or read from the store.
struct KRSDK_API KRUser {
  /// The family of algorithms that the user signs with.
  enum class CryptingType : std::int64_t { ecdsa = 0, gost = 1 };

  std::string userID;
  std::string systemID;
  KRUserOptions options;
  /// Where the user's server takes requests.
  std::string interactionURL;
  /// The name under which the user was stored.
  std::optional<std::string> name;
  /// The push token that the server knows.
  std::optional<std::string> registeredDeviceToken;
  /// The name that the server proposes.
  std::optional<std::string> suggestedUserName;
  /// The public key that the server knows, as hexadecimal DER.
  std::optional<std::string> publicKey;
  /// The server's API version, if the key document states it.
  std::optional<std::int64_t> apiVersion;
  std::optional<std::string> systemName;
  std::set<KRExtendedAuthType> extAuthMethods;
  /// The length, in seconds, of one time step of confirmation codes.
  double confirmationCodeTSI = 0;
  /// The length, in seconds, of one time step of authorisation codes.
  double authorizationCodeTSI = 0;
  std::optional<std::int64_t> keyIndex;
  CryptingType cryptographyType = CryptingType::ecdsa;
  /// The number of digits to ask the person for.
  std::optional<std::int64_t> activationCodeLength;

  /// The SDK's own. A host neither reads nor changes it.
  struct Internal {
    /// Names the user's entry in the store. Every import makes a new one.
    std::string storageID;
    std::int64_t keyVersion = 0;
    KeysContent keysContent;
    double expirationTimestamp = 0;
    std::optional<Bytes> credentialsSalt;
    std::optional<bool> isDelayed;
    bool hardwareEncrypted = false;
  } internal;

  /// 64 hexadecimal digits that tell this enrolment from any other. They label its keys.
  std::string uniqueID() const;
  Date expirationDate() const;

  /// Whether a public key has been registered.
  bool hasKeyPair() const;
  /// Whether the secret keys are at hand, so that the user can be registered and stored.
  bool isActivated() const;
  /// Whether the user is stored and the password was submitted recently enough.
  bool isReadyToSign() const;
  /// True from the local day after the expiration date on, by the device's clock.
  bool isExpired() const;
  /// Whether the server has taken the autosign key that the device holds, for a key version of 3 or more.
  bool isRegisteredToAutosign() const;

  /// Forgets the password and every other secret that is held in memory for this user. The stored user stays.
  void reset() const;

  friend bool operator==(const KRUser& a, const KRUser& b) { return a.userID == b.userID; }
};

/// Nothing for a number that names no family.
constexpr std::optional<KRUser::CryptingType> cryptingType(std::int64_t rawValue) {
  const KRUser::CryptingType type{rawValue};
  return type == KRUser::CryptingType::ecdsa || type == KRUser::CryptingType::gost ? std::optional{type} : std::nullopt;
}

}  // namespace krsdk
