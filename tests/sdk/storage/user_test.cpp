#include <gmock/gmock.h>

#include "sdk/keys/keys_manager.h"
#include "sdk/models/user_json.h"
#include "sdk/users/qr/source_type.h"
#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"
#include "tests/support/stored_user.h"

namespace krsdk::test {
namespace {

using namespace keys_content;

/// The smallest valid document, with the members of `changes` set.
KRUser decodeWith(std::string_view changes) {
  auto document = parseJson<Json::Object>(R"({
    "user_id": "u1", "system_id": "s1", "kr_external_url": "https://bank.example/kr/", "key_flags": 65537,
    "kr_key_version": 3, "expiration_timestamp": 1800000000, "encrypted_key": {"data": "AQ==", "iv": "Ag==", "hmac": "Aw=="},
    "system_settings": {"confirm_code_time_sampling_interval": 180, "auth_code_time_sampling_interval": 60}})");
  for (const auto& [key, value] : parseJson<Json::Object>(changes)) {
    document.set(key, value);
  }
  return decodeJson<KRUser>(document);
}

TEST(User, IsDecodedFromAKeyDocument) {
  KRUser user = decodeWith(R"({"type": 1, "kek_digits": 6, "credentials_salt": "BA==", "user_name": null,
                               "ext_auth_available_methods": ["codeword", "CODEWORD", "retina", "codeword"]})");
  EXPECT_EQ(user.cryptographyType, KRUser::CryptingType::gost);
  EXPECT_TRUE(user.options.hasOnlineCredentials());
  EXPECT_EQ(user.confirmationCodeTSI, 180);
  EXPECT_EQ(user.authorizationCodeTSI, 60);
  EXPECT_EQ(user.activationCodeLength, 6);
  EXPECT_EQ(user.internal.credentialsSalt, hex("04"));
  EXPECT_THAT(user.extAuthMethods, testing::ElementsAre(KRExtendedAuthType::codeword));

  const KRUser again = decodeWith("{}");
  EXPECT_EQ(again.cryptographyType, KRUser::CryptingType::ecdsa);
  EXPECT_EQ(again, user);
  EXPECT_NE(again.uniqueID(), user.uniqueID());
  user.internal.storageID = "S";
  EXPECT_EQ(user.uniqueID(), "2314c5f9fc2c3cb00d8a0fdf6288377acc78dd58f6146502528ff17e94a5b6a7");
}

TEST(User, TakesTheFirstFormOfKeyMaterial) {
  const std::pair<std::string_view, KeysContent> cases[] = {
      {R"({"key_content": "YWJjZGU=", "encrypted_key_content": "BQ=="})",
       ImportedDecrypted{SecretBytes{"ab"}, SecretBytes{"de"}}},
      {R"({"key_content": null, "encrypted_key_content": "BQ=="})", ImportedEncryptedECB{{5}}},
      {"{}", ImportedEncryptedCBC{{1}, {2}, {3}}},
  };
  for (const auto& [changes, expected] : cases) {
    EXPECT_TRUE(decodeWith(changes).internal.keysContent == expected) << changes;
  }
  EXPECT_KRERROR(decodeWith(R"({"encrypted_key": "AQ=="})"), emptyKeys);
  EXPECT_KRERROR(decodeWith(R"({"encrypted_key": null})"), emptyKeys);
}

TEST(User, RefusesAMalformedDocument) {
  using enum DecodingError::Kind;
  const std::pair<std::string_view, DecodingError::Kind> cases[] = {
      {R"({"user_id": null})", valueNotFound},
      {R"({"kr_external_url": "bank.example"})", dataCorrupted},
      {R"({"type": 2})", dataCorrupted},
      {R"({"key_index": "1"})", typeMismatch},
      {R"({"encrypted_key": {"data": "AQ==", "hmac": "Aw=="}})", keyNotFound},
      {R"({"system_settings": {"confirm_code_time_sampling_interval": 180}})", keyNotFound},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(thrownBy<DecodingError>([&] { decodeWith(row.first); }).value().kind(), row.second) << row.first;
  }
}

TEST(User, StateFollowsTheHandlesAndTheKeys) {
  KRUser user = decodeWith("{}");
  EXPECT_FALSE(user.isActivated());
  activate(user);
  holdPassword(user);
  EXPECT_TRUE(user.isActivated());
  EXPECT_FALSE(user.isReadyToSign()) << "not stored";
  user.reset();
  EXPECT_FALSE(user.isActivated());
  EXPECT_TRUE(decodeWith(R"({"key_content": ""})").isActivated());

  KeysManager::autosign.generateKeyPair(user.uniqueID());
  EXPECT_TRUE(user.isRegisteredToAutosign());
  user.internal.keyVersion = 2;
  EXPECT_FALSE(user.isRegisteredToAutosign());
}

TEST(User, ExpiresAtTheNextLocalMidnight) {
  setenv("TZ", "EAST-3", true);
  tzset();
  constexpr double kLocalNewYear = 1'704'056'400;  // 2023-12-31 21:00 UTC
  const auto clock = FixedClock::install(kLocalNewYear - 1);
  KRUser user{.internal = {.expirationTimestamp = kLocalNewYear - 14 * 3600}};
  EXPECT_FALSE(user.isExpired());
  clock->advance(1);
  EXPECT_TRUE(user.isExpired());

  user.internal.expirationTimestamp = -1e300;
  EXPECT_FALSE(user.isExpired()) << "no calendar has that day";
}

TEST(SourceType, CountsTheFirstLineInCharactersAsAReaderSeesThem) {
  EXPECT_EQ(detectSourceType("e\u0301я🇩🇪\nrest"), ImportSourceType::plainText);
  EXPECT_EQ(detectSourceType("€\nrest"), std::nullopt);
  EXPECT_EQ(detectSourceType(" {}"), ImportSourceType::plainText);
}

}  // namespace
}  // namespace krsdk::test
