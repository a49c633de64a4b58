#pragma once

#include <krsdk/facade.h>
#include <krsdk/user.h>

#include "platform/base/random.h"
#include "sdk/crypto/cryptor.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/storage/storage_manager.h"
#include "tests/support/bytes.h"
#include "tests/support/server/stand_in_server.h"

// A running SDK and its users, without going through a server's enrolment. Needs `USES test_server`.

namespace krsdk::test {

inline constexpr std::string_view kPassword = "correct horse 1";
inline constexpr auto kBothFamilies = {KRUser::CryptingType::ecdsa, KRUser::CryptingType::gost};

/// Starts the SDK in the test's sandbox. It asks no time server, so it goes by the device's clock.
inline void startSDK() {
  KRSDK::setTimeServer("");
  KRSDK::initialize();
}

/// kHMAC is the bytes 00 to 1f, kAuth 20 to 3f.
inline UserKeys knownKeys() { return UserKeys::split(SecretBytes{countingBytes(64)}); }

inline server::Family familyOf(const KRUser& user) {
  return user.cryptographyType == KRUser::CryptingType::gost ? server::Family::Gost : server::Family::Ecdsa;
}

/// A user who has only been imported, of a server that refuses every connection.
inline KRUser importedUser(KRUser::CryptingType type, std::string userID = "u1") {
  return {.userID = std::move(userID),
          .systemID = "s1",
          .interactionURL = "http://127.0.0.1:1/",
          .confirmationCodeTSI = 180,
          .authorizationCodeTSI = 180,
          .cryptographyType = type,
          .internal = {.storageID = makeUUID(), .keyVersion = 3}};
}

/// The handles are sealed with the local key pair, which the SDK's start-up makes. This makes it without a start-up.
inline void makeLocalKeyPair() { KeysManager::checkLocalKeyPair(); }

/// Leaves `knownKeys()` where activation would.
inline void activate(const KRUser& user) {
  makeLocalKeyPair();
  HandlesManager::shared().addHandle(knownKeys().kAuth, HandleType::kAuth, user);
  HandlesManager::shared().addHandle(knownKeys().kHMAC, HandleType::kHMAC, user);
}

/// Makes the signing key, and leaves its public half where registration would.
inline void createSigningKey(const KRUser& user) {
  cryptorFor(user).createKeys(user.uniqueID());
  HandlesManager::shared().addHandle(SecretBytes{cryptorFor(user).publicKey(user.uniqueID())}, HandleType::publicKey,
                                     user);
}

/// Leaves the password where a successful submission would.
inline void holdPassword(const KRUser& user, std::string_view password = kPassword) {
  makeLocalKeyPair();
  HandlesManager::shared().addHandle(SecretBytes{password}, HandleType::password, user);
}

/// The user as the store has it now.
inline KRUser reloaded(const KRUser& user) { return readUser(StorageManager::fetchEntity(user).value()).value(); }

/// Stores an imported user under `kPassword`, with `knownKeys()` and a signing key. The password is not held.
inline KRUser storedUser(const KRUser& user) {
  activate(user);
  createSigningKey(user);
  StorageManager::save(user, "Name of " + user.userID, SecretBytes{kPassword}, std::nullopt);
  return reloaded(user);
}

inline KRUser storedUser(KRUser::CryptingType type) { return storedUser(importedUser(type)); }

/// The same, and the server knows the user as registered.
inline KRUser storedUser(server::StandInServer& server, KRUser user) {
  user.systemID = server.systemID();
  user.interactionURL = server.url();
  user = storedUser(user);
  server.addUser({.userID = user.userID,
                  .family = familyOf(user),
                  .kHMAC = std::string{knownKeys().kHMAC.text()},
                  .kAuth = std::string{knownKeys().kAuth.text()},
                  .publicKey = server::fromHex(user.publicKey.value())});
  return user;
}

/// Whether the server's own code accepts the signature under the user's public key.
inline bool verifies(const KRUser& user, ByteView digest, ByteView signature) {
  return server::verifyDigest(familyOf(user), asText(hex(user.publicKey.value())), asText(digest), asText(signature));
}

}  // namespace krsdk::test
