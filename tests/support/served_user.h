#pragma once

#include <krsdk/user.h>

#include "platform/base/random.h"
#include "sdk/keys/handles_manager.h"
#include "tests/support/server/stand_in_server.h"

namespace krsdk::test {

/// Adds `record` to the server and gives the same user as the SDK knows it, able to sign requests. It is not stored.
inline KRUser servedUser(server::StandInServer& server, const server::UserRecord& record = {.userID = "u1"}) {
  server.addUser(record);
  KRUser user{
      .userID = record.userID,
      .systemID = server.systemID(),
      .interactionURL = server.url(),
      .confirmationCodeTSI = static_cast<double>(record.confirmCodeTimeStep),
      .authorizationCodeTSI = static_cast<double>(record.authCodeTimeStep),
      .cryptographyType =
          record.family == server::Family::Gost ? KRUser::CryptingType::gost : KRUser::CryptingType::ecdsa,
      .internal = {.storageID = makeUUID()},
  };
  HandlesManager::shared().addHandle(SecretBytes{record.kAuth}, HandleType::kAuth, user);
  return user;
}

}  // namespace krsdk::test
