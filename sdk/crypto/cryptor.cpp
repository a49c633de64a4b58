#include "sdk/crypto/cryptor.h"

#include <krsdk/error.h>

#include "sdk/crypto/ecdsa_cryptor.h"
#include "sdk/crypto/gost_cryptor.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/logging/log.h"
#include "sdk/storage/storage_manager.h"
#include "sdk/time/time_manager.h"

namespace krsdk {
namespace {

constexpr ECDSACryptor kECDSACryptor;
constexpr RaredeRurCryptor kGostCryptor;

/// Whoever signs has opened the HMAC key first, so this is where a container catches up with its entry.
SecretBytes openHMACKey(const KRUser& user, const KRUserEntity& entity, const SecretBytes& encrypted,
                        const SecretBytes& password) {
  SecretBytes key = cryptorFor(user).decrypt(encrypted.view(), password, asBytes(user.userID));
  if (entity.isContainerBehind()) {
    StorageManager::resumePasswordChange(user, password);
  }
  return key;
}

}  // namespace

UserKeys UserKeys::split(const SecretBytes& material) {
  const std::size_t half = material.size() / 2;
  return {.kAuth = SecretBytes{material.view().last(half)}, .kHMAC = SecretBytes{material.view().first(half)}};
}

const CryptorProtocol& cryptorFor(KRUser::CryptingType type) {
  if (type == KRUser::CryptingType::gost) {
    return kGostCryptor;
  }
  return kECDSACryptor;
}

Bytes CryptorProtocol::authenticationCode(const KRUser& user, const SecretBytes& key, const TLVBuilder& build) const {
  logSensitive(Category::data, "Authorization Key: {}", kWithheld);
  const Bytes items = build(TimeManager::discreteTimeInterval(user.authorizationCodeTSI));
  logDebug(Category::data, "Full TLV: {}", hexString(items));
  Bytes code = hmac(items, key);
  logDebug(Category::data, "Authentication Code: {}", kWithheld);
  return code;
}

SecretBytes CryptorProtocol::authKey(const KRUser& user) const {
  if (auto cached = HandlesManager::shared().findHandle(HandleType::kAuth, user)) {
    return std::move(*cached);
  }
  const KRUserEntity entity = StorageManager::fetchListedEntity(user, KRError::missingKAuth);
  return entity.unwrap(entity.keyAuth);
}

SecretBytes CryptorProtocol::hmacKey(const KRUser& user, const SecretBytes& password) const {
  const KRUserEntity entity = StorageManager::fetchListedEntity(user, KRError::internalError);
  return openHMACKey(user, entity, entity.unwrap(entity.keyHMAC), password);
}

UserKeys CryptorProtocol::storedKeys(const KRUser& user, const SecretBytes& password) const {
  const KRUserEntity entity = StorageManager::fetchListedEntity(user, KRError::internalError);
  const SecretBytes encrypted = entity.unwrap(entity.keyHMAC);
  UserKeys keys{.kAuth = entity.unwrap(entity.keyAuth)};
  try {
    keys.kHMAC = openHMACKey(user, entity, encrypted, password);
  } catch (const std::exception&) {
    throw KRError{KRError::handleInvalid};
  }
  return keys;
}

}  // namespace krsdk
