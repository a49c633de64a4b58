#include "sdk/crypto/ecdsa_cryptor.h"

#include <krsdk/error.h>

#include "platform/crypto/sha256.h"
#include "sdk/common/settings.h"
#include "sdk/crypto/password_cipher.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/logging/log.h"
#include "sdk/storage/user_presence.h"

namespace krsdk {
namespace {

class ECDSASigner final : public SignFunction {
 public:
  explicit ECDSASigner(platform::PrivateKey key) : key_{std::move(key)} {}
  Bytes sign(ByteView digest) const override { return krsdk::sign(key_, digest, SignatureAlgorithm::DigestX962SHA256); }

 private:
  platform::PrivateKey key_;
};

class ECDSAHash final : public HashFunction {
 public:
  void update(ByteView data) override { hash_.update(data); }
  Bytes finalize() override { return hash_.finalize(); }

 private:
  platform::Sha256 hash_;
};

class ECDSAHmac final : public HmacFunction {
 public:
  explicit ECDSAHmac(const SecretBytes& key) : hmac_{key.view()} {}
  void update(ByteView data) override { hmac_.update(data); }
  Bytes finalize() override { return hmac_.finalize(); }

 private:
  platform::HmacSha256 hmac_;
};

}  // namespace

Bytes ECDSACryptor::hash(ByteView data) const { return platform::sha256(data); }

UserKeys ECDSACryptor::importKeys(const KeysContent& content, ByteView salt, const SecretBytes& secret) const {
  logDebug(Category::security, "Importing keys");
  if (const auto* ecb = std::get_if<keys_content::ImportedEncryptedECB>(&content)) {
    return UserKeys::split(decrypt(ecb->content, secret, salt));
  }
  if (const auto* cbc = std::get_if<keys_content::ImportedEncryptedCBC>(&content)) {
    return UserKeys::split(decryptCBCContent(*cbc, secret, salt));
  }
  throw KRError{KRError::internalError};
}

Bytes ECDSACryptor::hmac(ByteView data, const SecretBytes& key) const { return platform::hmacSHA256(key.view(), data); }

void ECDSACryptor::createKeys(const std::string& label) const { KeysManager::users.generateKeyPair(label); }

void ECDSACryptor::deleteKeys(const std::string& label) const { KeysManager::users.removeKeyPair(label); }

std::string ECDSACryptor::publicKey(const std::string& label) const {
  return der(KeysManager::users.retrieveKeyPair(label, settings().accessGroup.load()).publicKey);
}

std::unique_ptr<SignFunction> ECDSACryptor::signer(const KRUser& user, const std::optional<SecretBytes>&) const {
  try {
    return std::make_unique<ECDSASigner>(
        KeysManager::users.getPrivateKey(user.uniqueID(), settings().accessGroup.load()));
  } catch (const std::exception&) {
    // A deletion or a renewal may have removed the key together with the entry since the caller's value was read.
    ActingFor::requirePresent(user);
    throw;
  }
}

std::unique_ptr<HashFunction> ECDSACryptor::hashFunction() const { return std::make_unique<ECDSAHash>(); }

std::unique_ptr<HmacFunction> ECDSACryptor::hmacFunction(const SecretBytes& key) const {
  return std::make_unique<ECDSAHmac>(key);
}

}  // namespace krsdk
