#pragma once

#include <gmock/gmock.h>

#include <krsdk/csp/errors.h>
#include <krsdk/krsdk.h>

#include "tests/support/expect_error.h"
#include "tests/support/server/key_documents.h"
#include "tests/support/stored_user.h"

// Users who came through the public API, as a host app would bring them.

namespace krsdk::test {

using server::Family;
using server::KeyForm;
using server::StandInServer;
using Users = KRUsersManager;

inline constexpr std::string_view kNewPassword = "battery staple 2";

/// What decides most branches in a user's life.
struct UserKind {
  Family family;
  bool online;

  server::UserRecord record() const {
    return {.userID = "u1",
            .family = family,
            .keyFlags = server::kWithFingerprint | server::kRemoteUpdate | (online ? server::kOnlineCredentials : 0)};
  }

  friend std::ostream& operator<<(std::ostream& out, UserKind kind) {
    return out << (kind.family == Family::Gost ? "Gost" : "Ecdsa") << (kind.online ? "Online" : "Offline");
  }
};

inline constexpr UserKind kUserKinds[] = {
    {Family::Ecdsa, false}, {Family::Ecdsa, true}, {Family::Gost, false}, {Family::Gost, true}};

inline KRUser activated(const std::string& document) {
  KRUser user = Users::importUser(document);
  if (!user.isActivated()) {
    Users::activate(user, server::kActivationCode).get();
  }
  return user;
}

inline RegistrationResult registerUser(const KRUser& user, std::optional<std::string> token = "token") {
  return Users::registerUser(user, std::move(token), PushNotificationsService::edna()).get();
}

inline KRUser onlyUser() {
  const std::vector<KRUser> users = Users::users();
  EXPECT_EQ(users.size(), 1);
  return users.at(0);
}

/// Registered and stored under `kPassword`, which has been submitted.
inline KRUser enrolled(const KRUser& activatedUser) {
  registerUser(activatedUser);
  Users::store(activatedUser, "Name", kPassword).get();
  KRUser user = Users::users().back();
  Users::submit(kPassword, user).get();
  return user;
}

/// Signs with the submitted password; true if the signature verifies under `publicKey`.
inline bool signsUnder(const KRUser& user, const std::string& publicKey) {
  const SecretBytes secret = HandlesManager::shared().getHandle(HandleType::password, user);
  const Bytes digest = countingBytes(32);
  return server::verifyDigest(familyOf(user), publicKey, asText(digest),
                              asText(cryptorFor(user).signer(user, secret)->sign(digest)));
}

/// Whether the password alone opens the user's keys, and they are the ones that the server knows.
inline bool signsFor(StandInServer& server, const KRUser& user, std::string_view password = kPassword) {
  user.reset();
  if (!Users::submit(password, user).result().ok()) {
    return false;
  }
  const server::UserRecord known = server.user(user.userID);
  const UserKeys keys =
      cryptorFor(user).storedKeys(user, HandlesManager::shared().getHandle(HandleType::password, user));
  return keys.kHMAC.text() == known.kHMAC && keys.kAuth.text() == known.kAuth &&
         signsUnder(user, known.publicKey.value_or(""));
}

inline bool hasSigningKey(const KRUser& user) {
  try {
    cryptorFor(user).signer(user, std::nullopt)->sign(countingBytes(32));
    return true;
  } catch (const GostCSPError& error) {
    return error.code() != NTE_BAD_KEYSET;
  } catch (const KRError&) {
    return false;
  }
}

/// A test for each kind of user, against a current server.
struct EachUserKind : testing::TestWithParam<UserKind> {
  EachUserKind() { startSDK(); }
  ~EachUserKind() override { waitForBackgroundWork(); }

  KRUser enrol() { return enrolled(activated(server::enrol(bank, GetParam().record()))); }

  StandInServer bank;
};

}  // namespace krsdk::test
