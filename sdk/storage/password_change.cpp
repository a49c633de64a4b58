#include "sdk/storage/password_change.h"

#include <krsdk/crypto_errors.h>
#include <krsdk/csp/errors.h>

#include "sdk/common/settings.h"
#include "sdk/crypto/gost_cryptor.h"
#include "sdk/crypto/gost_csp.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

/// A user can be stored before being registered, and has no container until then.
template <typename Change>
void changeContainerIfPresent(Change change) {
  try {
    change();
  } catch (const GostCSPError& error) {
    if (error.code() != NTE_BAD_KEYSET) {
      throw;
    }
    logDebug(Category::security, "Skipping updating container pin because it does not exist");
  }
}

/// The change has happened whether or not this is written; an entry that keeps the PIN is merely resumed once more.
/// Another process may have written the entry since it was read, so only the note of this container's PIN goes.
void forgetFormerPin(UserTable& table, KRUserEntity& entity) {
  const KRUserEntity moved = entity;
  entity.formerContainerPin.reset();
  entity.hasDefaultContainerPin = false;
  try {
    UserTable::Transaction transaction{table};
    if (auto current = table.fetch(entity.storageID)) {
      if (current->formerContainerPin == moved.formerContainerPin) {
        current->formerContainerPin.reset();
      }
      current->hasDefaultContainerPin = current->hasDefaultContainerPin && !moved.hasDefaultContainerPin;
      table.update(*current);
    }
    transaction.commit();
  } catch (const std::runtime_error& error) {
    logError(Category::storage, "Unable to record the container's new pin. {}", error.what());
  }
}

SecretBytes formerPinOf(const KRUserEntity& entity, const KRUser& user, const SecretBytes& password) {
  if (entity.hasDefaultContainerPin || !entity.formerContainerPin) {
    return RaredeRurCryptor::containerPin(settings().defaultContainerPassword.load());
  }
  return cryptorFor(user).decrypt(entity.unwrap(*entity.formerContainerPin).view(), password, asBytes(user.userID));
}

}  // namespace

PasswordChange::PasswordChange(const KRUser& user, SecretBytes oldPassword, SecretBytes newPassword)
    : user_{user}, oldPassword_{std::move(oldPassword)}, newPassword_{std::move(newPassword)} {}

void PasswordChange::protect(KRUserEntity& entity, const UserKeys& keys) const {
  const auto underPassword = [this](const SecretBytes& secret) {
    return KeysManager::encryptLocally(cryptorFor(user_).encrypt(secret, newPassword_, asBytes(user_.userID)));
  };
  entity.keyHMAC = underPassword(keys.kHMAC);
  entity.keyAuth = KeysManager::encryptLocally(keys.kAuth.view());
  entity.hardwareEncrypted = true;
  entity.hasDefaultContainerPin = false;
  entity.pendingChange.reset();
  if (user_.cryptographyType == KRUser::CryptingType::gost) {
    entity.formerContainerPin = underPassword(RaredeRurCryptor::containerPin(oldPassword_));
  }
}

void PasswordChange::complete(UserTable& table, KRUserEntity entity) const {
  if (entity.formerContainerPin) {
    changeContainerIfPresent(
        [this] { RaredeRurCryptor::updateContainerPin(user_.uniqueID(), oldPassword_, newPassword_); });
    forgetFormerPin(table, entity);
  }
}

void PasswordChange::resume(UserTable& table, KRUserEntity& entity, const KRUser& user, const SecretBytes& password) {
  if (!entity.isContainerBehind()) {
    return;
  }
  const SecretBytes formerPin = formerPinOf(entity, user, password);
  const SecretBytes pin = RaredeRurCryptor::containerPin(password);
  changeContainerIfPresent([&] {
    try {
      GostCSP::changePin(user.uniqueID(), formerPin, pin);
    } catch (const GostCSPError&) {
      // The container may have followed before the kill. The former PIN is given up only once that is proven.
      GostCSP::changePin(user.uniqueID(), pin, pin);
    }
  });
  forgetFormerPin(table, entity);
}

}  // namespace krsdk
