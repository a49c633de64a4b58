#pragma once

#include "sdk/crypto/cryptor.h"

namespace krsdk {

/// SHA-256, and ECDSA with P-256 keys of the keychain. No password protects those keys, so the signer ignores it.
class ECDSACryptor final : public CryptorProtocol {
 public:
  Bytes hash(ByteView data) const override;
  UserKeys importKeys(const KeysContent& content, ByteView salt, const SecretBytes& secret) const override;
  Bytes hmac(ByteView data, const SecretBytes& key) const override;
  void createKeys(const std::string& label) const override;
  void deleteKeys(const std::string& label) const override;
  std::string publicKey(const std::string& label) const override;
  std::unique_ptr<SignFunction> signer(const KRUser& user, const std::optional<SecretBytes>& password) const override;
  std::unique_ptr<HashFunction> hashFunction() const override;
  std::unique_ptr<HmacFunction> hmacFunction(const SecretBytes& key) const override;
};

}  // namespace krsdk
