#pragma once

#include "tests/support/stored_user.h"

namespace krsdk::test {

/// An activated user whom the server knows: enough to sign requests.
inline KRUser servedUser(server::StandInServer& server, KRUser user = importedUser(KRUser::CryptingType::ecdsa)) {
  user.interactionURL = server.url();
  activate(user);
  server.addUser({.userID = user.userID, .family = familyOf(user), .kAuth = std::string{knownKeys().kAuth.text()}});
  return user;
}

}  // namespace krsdk::test
