#pragma once

#include "sdk/crypto/cryptor.h"

namespace krsdk {

/// GOST R 34.11-2012 and GOST R 34.10-2012, with each key in a container of the provider.
///
/// A container is created under the PIN of the default password. Storing its user moves it to the user's password.
class RaredeRurCryptor final : public CryptorProtocol {
 public:
  Bytes hash(ByteView data) const override;
  UserKeys importKeys(const KeysContent& content, ByteView salt, const SecretBytes& secret) const override;
  Bytes hmac(ByteView data, const SecretBytes& key) const override;
  /// Replaces the key of an existing container.
  void createKeys(const std::string& label) const override;
  void deleteKeys(const std::string& label) const override;
  /// Always presents the default PIN.
  std::string publicKey(const std::string& label) const override;
  std::unique_ptr<SignFunction> signer(const KRUser& user, const std::optional<SecretBytes>& password) const override;
  std::unique_ptr<HashFunction> hashFunction() const override;
  std::unique_ptr<HmacFunction> hmacFunction(const SecretBytes& key) const override;

  /// The hash of the password, in hexadecimal.
  static SecretBytes containerPin(const SecretBytes& password);

  /// Throws `GostCSPError`: `NTE_BAD_KEYSET` if there is no such container.
  static void updateContainerPin(const std::string& label, const SecretBytes& oldPassword,
                                 const SecretBytes& newPassword);
};

}  // namespace krsdk
