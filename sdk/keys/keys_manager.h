#pragma once

#include <optional>
#include <string>

#include "sdk/keys/key_operations.h"

namespace krsdk {

/// The P-256 key pairs that the keychain holds for one purpose, by label.
///
/// Whatever the keychain refuses is logged, and thrown as `secureEnclaveError` with the text of its status. A look-up
/// without an access group finds a key in any.
class KeysManager {
 public:
  static const KeysManager users;     ///< The signing keys of ECDSA users.
  static const KeysManager autosign;  ///< The keys that sign without a password.
  static const KeysManager local;     ///< The one pair that protects this device's secrets.
  static const KeysManager kyc;       ///< The keys of identity-verification sessions.

  /// Fails if the label is taken.
  KeyPair generateKeyPair(const std::string& label) const;
  KeyPair retrieveKeyPair(const std::string& label, const std::optional<std::string>& accessGroup) const;
  /// The same, with nothing in place of the error.
  std::optional<KeyPair> findKeyPair(const std::string& label, const std::optional<std::string>& accessGroup) const;
  platform::PrivateKey getPrivateKey(const std::string& label, const std::optional<std::string>& accessGroup) const;

  /// Replaces the label's key by the one given as 04, X, Y, d. If those bytes are no key, it throws
  /// `unsupportedKeyVersion` and the old key stays.
  void importPrivateKey(const SecretBytes& key, const std::string& label) const;

  /// Marks the label's pair as not yet taken by the server, until `settle` is called. The mark outlives a kill, so that
  /// a pair whose registration was cut short is told from one that was registered. Throws as `generateKeyPair` does.
  void markPending(const std::string& label) const;
  void settle(const std::string& label) const;
  bool isPending(const std::string& label) const;

  /// These two never fail. The removal takes the pending mark too.
  void removeKeyPair(const std::string& label) const;
  void updateAccessGroup(const std::string& accessGroup) const;

  /// Loads the local key pair, and generates it if the keychain is known to have none. Never fails.
  static void checkLocalKeyPair();
  /// Whatever was encrypted locally is lost for good.
  static void removeLocalKeyPair();
  /// ECIES with the local key pair. Neither generates one.
  static Bytes encryptLocally(ByteView data);
  static SecretBytes decryptLocally(ByteView data);

 private:
  constexpr explicit KeysManager(std::string_view applicationTag) : applicationTag_{applicationTag} {}

  std::string_view applicationTag_;
};

}  // namespace krsdk
