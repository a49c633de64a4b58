#pragma once

#include <krsdk/user.h>

namespace krsdk {

/// One row of the user store. A copy: changing it changes nothing until it is saved.
struct KRUserEntity {
  std::string storageID;
  std::string userID;
  std::string systemID;
  std::string name;
  std::string interactionURL;
  std::optional<std::string> systemName;
  std::optional<std::string> suggestedUserName;
  std::optional<std::string> registeredDeviceToken;
  std::optional<std::string> publicKey;
  /// The methods' names, joined by "#".
  std::string extAuthMethods;
  std::int64_t flags = 0;
  std::int64_t cryptingType = 0;
  std::int64_t keyVersion = 0;
  std::optional<std::int64_t> apiVersion;
  std::optional<std::int64_t> keyIndex;
  double confirmationTSI = 0;
  double authorizationTSI = 0;
  double expirationTimestamp = 0;
  std::optional<Bytes> credentialsSalt;

  /// Not under the password, because requests are signed before a password is known.
  Bytes keyAuth;
  /// Under the password, by `CryptorProtocol::encrypt`.
  Bytes keyHMAC;
  /// While a GOST container may not have followed a change of password yet, the PIN that it had. Protected like
  /// `keyHMAC`.
  std::optional<Bytes> formerContainerPin;
  /// Whether the three values above are also wrapped with the local key pair.
  bool hardwareEncrypted = false;
  /// A GOST container that was made after the entry has yet to be put under the password.
  bool hasDefaultContainerPin = false;
  /// While a server may have set a new password that the keys have not followed: see `makePendingChange`.
  std::optional<Bytes> pendingChange;

  bool isRemoved = false;
  /// Seconds since 1970.
  std::optional<double> createdAt;
  std::optional<double> modifiedAt;

  bool isContainerBehind() const { return formerContainerPin || hasDefaultContainerPin; }

  /// Takes the local key pair's wrapping, if the entry has one, off one of its protected values.
  SecretBytes unwrap(ByteView value) const;
};

/// The entry of a new user, without keys, token and public key.
KRUserEntity makeEntity(const KRUser& user, std::string name, std::optional<Bytes> credentialsSalt);

/// Nothing if the entry names no valid URL or no known family of algorithms.
std::optional<KRUser> readUser(const KRUserEntity& entity);

}  // namespace krsdk
