#pragma once

#include <gtest/gtest.h>

#include <krsdk/error.h>
#include <krsdk/task.h>

#include "sdk/storage/sqlite.h"
#include "tests/support/stored_user.h"

namespace krsdk::test {

/// A test that runs once for each family of algorithms.
class FamilyTest : public testing::TestWithParam<KRUser::CryptingType> {
 public:
  static std::string nameOf(const testing::TestParamInfo<ParamType>& info) {
    return info.param == KRUser::CryptingType::gost ? "Gost" : "Ecdsa";
  }

 protected:
  FamilyTest() { startSDK(); }
};

/// Changes the store behind the SDK's back.
inline void runSQL(const std::string& sql) { sqlite::Database{KRSDK::defaultDatabaseURL()}.execute(sql); }

/// Whether `password` opens the stored HMAC key. If it does, it must sign as well.
inline bool signsWith(const KRUser& user, std::string_view password) {
  const CryptorProtocol& cryptor = cryptorFor(user);
  try {
    EXPECT_EQ(cryptor.hmacKey(user, SecretBytes{password}), knownKeys().kHMAC);
  } catch (const KRError& error) {
    EXPECT_EQ(error.code(), KRError::invalidPassword);
    return false;
  }
  const Bytes digest = randomBytes(32);
  EXPECT_TRUE(verifies(user, digest, cryptor.signer(user, SecretBytes{password})->sign(digest)));
  return true;
}

inline bool holds(HandleType type, const KRUser& user) {
  return HandlesManager::shared().findHandle(type, user).has_value();
}

}  // namespace krsdk::test
