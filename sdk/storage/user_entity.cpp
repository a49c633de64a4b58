#include "sdk/storage/user_entity.h"

#include <sstream>

#include "platform/url.h"
#include "sdk/common/settings.h"
#include "sdk/keys/keys_manager.h"

namespace krsdk {
namespace {

constexpr char kMethodSeparator = '#';

std::string joinMethods(const std::set<KRExtendedAuthType>& methods) {
  std::string names;
  for (const KRExtendedAuthType method : methods) {
    if (!names.empty()) {
      names += kMethodSeparator;
    }
    names += rawValue(method);
  }
  return names;
}

std::set<KRExtendedAuthType> splitMethods(const std::string& names) {
  std::set<KRExtendedAuthType> methods;
  std::istringstream stream{names};
  for (std::string name; std::getline(stream, name, kMethodSeparator);) {
    if (const auto method = extendedAuthType(name)) {
      methods.insert(*method);
    }
  }
  return methods;
}

/// A migrated user has a key in the keychain, but no public key in the entry.
std::optional<std::string> keychainPublicKey(const KRUser& user) {
  const auto pair = KeysManager::users.findKeyPair(user.uniqueID(), settings().accessGroup.load());
  return pair ? std::optional{der(pair->publicKey)} : std::nullopt;
}

}  // namespace

SecretBytes KRUserEntity::unwrap(ByteView value) const {
  return hardwareEncrypted ? KeysManager::decryptLocally(value) : SecretBytes{value};
}

KRUserEntity makeEntity(const KRUser& user, std::string name, std::optional<Bytes> credentialsSalt) {
  return {.storageID = user.internal.storageID,
          .userID = user.userID,
          .systemID = user.systemID,
          .name = std::move(name),
          .interactionURL = user.interactionURL,
          .systemName = user.systemName,
          .suggestedUserName = user.suggestedUserName,
          .extAuthMethods = joinMethods(user.extAuthMethods),
          .flags = user.options.rawValue(),
          .cryptingType = static_cast<std::int64_t>(user.cryptographyType),
          .keyVersion = user.internal.keyVersion,
          .apiVersion = user.apiVersion,
          .keyIndex = user.keyIndex,
          .confirmationTSI = user.confirmationCodeTSI,
          .authorizationTSI = user.authorizationCodeTSI,
          .expirationTimestamp = user.internal.expirationTimestamp,
          .credentialsSalt = std::move(credentialsSalt)};
}

std::optional<KRUser> readUser(const KRUserEntity& entity) {
  const auto type = cryptingType(entity.cryptingType);
  if (!type || !parseURL(entity.interactionURL)) {
    return std::nullopt;
  }
  KRUser user{.userID = entity.userID,
              .systemID = entity.systemID,
              .options = KRUserOptions{entity.flags},
              .interactionURL = entity.interactionURL,
              .name = entity.name,
              .registeredDeviceToken = entity.registeredDeviceToken,
              .suggestedUserName = entity.suggestedUserName,
              .publicKey = entity.publicKey,
              .apiVersion = entity.apiVersion,
              .systemName = entity.systemName,
              .extAuthMethods = splitMethods(entity.extAuthMethods),
              .confirmationCodeTSI = entity.confirmationTSI,
              .authorizationCodeTSI = entity.authorizationTSI,
              .keyIndex = entity.keyIndex,
              .cryptographyType = *type,
              .internal = {.storageID = entity.storageID,
                           .keyVersion = entity.keyVersion,
                           .keysContent = keys_content::StoredEncrypted{},
                           .expirationTimestamp = entity.expirationTimestamp,
                           .credentialsSalt = entity.credentialsSalt,
                           .hardwareEncrypted = entity.hardwareEncrypted}};
  if (!user.publicKey) {
    user.publicKey = keychainPublicKey(user);
  }
  return user;
}

}  // namespace krsdk
