#include "sdk/crypto/gost_cryptor.h"

#include <algorithm>

#include <krsdk/crypto_errors.h>
#include <krsdk/csp/errors.h>
#include <krsdk/error.h>

#include "platform/base/byte_order.h"
#include "sdk/common/settings.h"
#include "sdk/crypto/byte_forms.h"
#include "sdk/crypto/gost_csp.h"
#include "sdk/crypto/password_cipher.h"
#include "sdk/logging/log.h"
#include "sdk/storage/storage_manager.h"

namespace krsdk {
namespace {

/// The server derives the key of a key document from a secret and a salt of no more than this size.
constexpr std::size_t kImportFieldSize = 32;

/// Passwords are hashed too, so no hash is shown.
Bytes loggedHash(ByteView data) {
  logDebug(Category::security, "Calculating hash");
  Bytes digest = GostCSP::hashData(data);
  logDebug(Category::security, "Calculated hash: {}", kWithheld);
  return digest;
}

SecretBytes defaultPassword() { return settings().defaultContainerPassword.load(); }

/// Whether the container failed because the user's entry changed under the signer: a deletion or a renewal removed
/// it, and the container with it, or a change of password put the container under another PIN. Then the failure is
/// thrown as the error that the user's calls name for it; any other is the provider's own, and passes as it is.
/// Returns whether the PIN was refused although the password opens the entry: the container is behind the entry, as a
/// change in another process has written the entry and not yet the container, perhaps back to this very password.
bool throwIfOvertaken(const KRUser& user, const std::optional<SecretBytes>& password, const GostCSPError& error) {
  const bool containerGone = error.code() == NTE_BAD_KEYSET;
  const bool pinRefused = error.code() == SCARD_W_WRONG_CHV || error.code() == NTE_SILENT_CONTEXT;
  if (!containerGone && !pinRefused) {
    return false;
  }
  const auto entity = StorageManager::fetchEntity(user);
  if (entity && entity->isRemoved) {
    throw KRError{KRError::userNotFound};
  }
  if (!entity || !pinRefused || !password) {
    return false;
  }
  try {
    cryptorFor(user).decrypt(entity->unwrap(entity->keyHMAC).view(), *password, asBytes(user.userID));
  } catch (const KRError& opening) {
    if (opening.code() == KRError::invalidPassword) {
      throw;
    }
    return false;
  }
  return true;
}

class GostSigner final : public SignFunction {
 public:
  GostSigner(KRUser user, const std::optional<SecretBytes>& password)
      : user_{std::move(user)},
        password_{password},
        pinHash_{secretHexString(SecretBytes{GostCSP::hashData(password.value_or(defaultPassword()).view())})} {}

  /// The server expects s, then r, big-endian: the provider's signature read backwards. The digest goes in as it is.
  Bytes sign(ByteView digest) const override {
    logDebug(Category::security, "Signing {}", hexString(digest));
    try {
      return reversed(GostCSP::signDigest(digest, user_.uniqueID(), pinHash_));
    } catch (const GostCSPError& error) {
      if (!throwIfOvertaken(user_, password_, error)) {
        throw;
      }
    }
    // Waits for the change that holds the person's password work, or finishes one that a kill cut short, so that the
    // container follows the entry, then signs once more.
    StorageManager::resumePasswordChange(user_, *password_);
    try {
      return reversed(GostCSP::signDigest(digest, user_.uniqueID(), pinHash_));
    } catch (const GostCSPError& error) {
      throwIfOvertaken(user_, password_, error);
      throw;
    }
  }

 private:
  KRUser user_;
  std::optional<SecretBytes> password_;
  SecretBytes pinHash_;
};

SecretBytes decryptGostCBCContent(const keys_content::ImportedEncryptedCBC& encrypted, const SecretBytes& secret,
                                  ByteView salt) {
  logDebug(Category::security, "Decrypting the data (CBC mode)");
  logDebug(Category::security, "Data: {}", kWithheld);
  logDebug(Category::security, "Salt: {}", hexString(salt));
  logDebug(Category::security, "Iv: {}", hexString(encrypted.iv));
  logSensitive(Category::security, "Secret: {}", kWithheld);

  const SecretBytes password{secret.view().first(std::min(secret.size(), kImportFieldSize))};
  Bytes fittedSalt = toBytes(salt.last(std::min(salt.size(), kImportFieldSize)));
  fittedSalt.resize(kImportFieldSize);

  SecretBytes plaintext = GostCSP::decryptCBC(encrypted.content, fittedSalt, password, encrypted.iv);
  checkHMAC(GostCSP::pbkdf2Hmac(plaintext.view(), fittedSalt, password), encrypted.hmac);
  return plaintext;
}

}  // namespace

Bytes RaredeRurCryptor::hash(ByteView data) const { return loggedHash(data); }

UserKeys RaredeRurCryptor::importKeys(const KeysContent& content, ByteView salt, const SecretBytes& secret) const {
  const auto* encrypted = std::get_if<keys_content::ImportedEncryptedCBC>(&content);
  if (!encrypted) {
    throw KRError{KRError::internalError};
  }
  logDebug(Category::security, "Importing keys");
  return UserKeys::split(decryptGostCBCContent(*encrypted, secret, salt));
}

Bytes RaredeRurCryptor::hmac(ByteView data, const SecretBytes& key) const {
  logDebug(Category::security, "Generating an authentication code");
  logDebug(Category::security, "Generating HMAC");
  Bytes code = GostCSP::hmac(data, key);
  logDebug(Category::security, "Generated HMAC: {}", kWithheld);
  return code;
}

void RaredeRurCryptor::createKeys(const std::string& label) const {
  logDebug(Category::security, "Creating the new container with label: {}", label);
  GostCSP::createKeypair(label, containerPin(defaultPassword()));
}

void RaredeRurCryptor::deleteKeys(const std::string& label) const {
  logDebug(Category::security, "Deleting a container with label: {}", label);
  GostCSP::deleteKeypair(label);
}

std::string RaredeRurCryptor::publicKey(const std::string& label) const {
  logDebug(Category::security, "Getting the new public key");
  std::string key = GostCSP::getPublicKey(label, containerPin(defaultPassword()));
  logDebug(Category::security, "Public Key: {}", key);
  return key;
}

std::unique_ptr<SignFunction> RaredeRurCryptor::signer(const KRUser& user,
                                                       const std::optional<SecretBytes>& password) const {
  return std::make_unique<GostSigner>(user, password);
}

std::unique_ptr<HashFunction> RaredeRurCryptor::hashFunction() const { return GostCSP::createHash(); }

std::unique_ptr<HmacFunction> RaredeRurCryptor::hmacFunction(const SecretBytes& key) const {
  return GostCSP::createHmac(key);
}

SecretBytes RaredeRurCryptor::containerPin(const SecretBytes& password) {
  return secretHexString(SecretBytes{loggedHash(password.view())});
}

void RaredeRurCryptor::updateContainerPin(const std::string& label, const SecretBytes& oldPassword,
                                          const SecretBytes& newPassword) {
  logDebug(Category::security, "Updating container pin");
  logSensitive(Category::security, "Old PIN: {}", kWithheld);
  logSensitive(Category::security, "New PIN: {}", kWithheld);
  GostCSP::changePin(label, containerPin(oldPassword), containerPin(newPassword));
}

}  // namespace krsdk
