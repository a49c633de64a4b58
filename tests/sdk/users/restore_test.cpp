#include "tests/sdk/users/enrolled_user.h"

namespace krsdk::test {
namespace {

KRExtendedAuthTemplate makeTemplate(const char* type, const char* value) {
  return KRExtendedAuthTemplate::decode(Json::Object{{"template_type", type}, {"authorize_data", value}});
}

using Restoration = EachUserKind;
INSTANTIATE_TEST_SUITE_P(, Restoration, testing::ValuesIn(kUserKinds), testing::PrintToStringParamName());

TEST_P(Restoration, ABackupBringsADeletedUserBack) {
  const KRUser user = enrol();
  const KRUserBackupData made = KRUserRestore::createBackupData(user, "backup").get();
  EXPECT_EQ(KRUserRestore::getRegisteredExtAuthType(user).get(), KRExtendedAuthType::codeword);
  Users::deleteUser(user);

  const KRUserBackupData backup = KRUserBackupData::decode(Json::parse(made.encode().dump()));
  EXPECT_EQ(backup, made);
  EXPECT_SERVER_ERROR(KRUserRestore::restore(backup, "wrong").get(), remoteUpdateError);
  const KRUser restored = KRUserRestore::restore(backup, "backup").get();
  EXPECT_THAT(Users::users(), testing::IsEmpty());
  EXPECT_TRUE(signsFor(bank, enrolled(restored)));
}

struct Templates : testing::Test {
  Templates() { startSDK(); }
  ~Templates() override { waitForBackgroundWork(); }

  StandInServer bank;
};

TEST_F(Templates, ARecordFromAnotherBuildGivesTheTemplateThatWasLeftForIt) {
  const std::string codeword = "0123456789abcdef";
  server::UserRecord record{.userID = "u1", .keyForm = KeyForm::Plain, .templateType = "codeword"};
  record.templateValue = server::toHex(server::hash(Family::Ecdsa, server::toHex(codeword)));
  bank.addUser(record);
  const std::string kek = server::deriveKey(Family::Ecdsa, "backup", "u1");
  Json::Object json{{"username", ""},
                    {"userID", "u1"},
                    {"systemID", "s1"},
                    {"interactionURL", bank.url()},
                    {"encryptedCodeword", server::toBase64(server::encrypt(Family::Ecdsa, kek, "", codeword))}};

  EXPECT_TRUE(KRUserRestore::restore(KRUserBackupData::decode(json), "backup").get().isActivated());
  EXPECT_THAT(bank.http().requests("key/activate"), testing::IsEmpty());
  json.erase("encryptedCodeword");
  EXPECT_THROW(KRUserBackupData::decode(json), DecodingError);
}

TEST_F(Templates, AQRCodeRestoresWithATemplateOfItsKind) {
  const KRUser user = activated(enrol(bank, {.userID = "u1"}));
  const KRExtendedAuthTemplate face = makeTemplate("oz_biometry", "face");
  Users::registerExtAuthTemplate(face, user).get();
  EXPECT_EQ(KRUserRestore::getRegisteredExtAuthType(user).get(), KRExtendedAuthType::ozBiometry);

  const std::string qr =
      R"({"user_id":"u1","system_id":"s1","kr_external_url":")" + bank.url() + R"(","auth_template":"oz_biometry"})";
  EXPECT_EQ(KRQRRestorationRequisites::decode(Json::parse(qr)).encode().dump(), qr);
  EXPECT_KRERROR(KRUserRestore::restore(R"({"user_id": "u1"})", face).get(), invalidJSON);
  EXPECT_KRERROR(KRUserRestore::restore(qr, makeTemplate("codeword", "face")).get(), extAuthNotFound);
  EXPECT_TRUE(KRUserRestore::restore(qr, face).get().isActivated());

  bank.withRecords([](server::Records& records) { records.users.at("u1").templateType = "OZ_BIOMETRY"; });
  EXPECT_KRERROR(KRUserRestore::getRegisteredExtAuthType(user).get(), missingRequestedData);
}

TEST_F(Templates, ABackupNeedsTheServersPermission) {
  KRUser user = activated(enrol(bank, {.userID = "u1"}));
  EXPECT_KRERROR(KRUserRestore::createBackupData(user, "backup").get(), remoteUpdateIsDisabled);
  user.options.set(KRUserOption::remoteUpdateEnabled);
  user.extAuthMethods = {KRExtendedAuthType::ozBiometry};
  EXPECT_KRERROR(KRUserRestore::createBackupData(user, "backup").get(), extAuthNotFound);
}

TEST_F(Templates, WhatCameWithVersion4IsNotAskedOfOlderServers) {
  StandInServer oldBank{3};
  const KRUser user = enrolled(activated(enrol(oldBank, UserKind{Family::Ecdsa, false}.record())));
  const KRExtendedAuthTemplate word = makeTemplate("codeword", "word");
  EXPECT_KRERROR(Users::registerExtAuthTemplate(word, user).get(), apiIsNotSupported);
  EXPECT_KRERROR(Users::renew(user).get(), apiIsNotSupported);
  EXPECT_KRERROR(Users::getCertificateInfo(user).get(), apiIsNotSupported);
  EXPECT_KRERROR(KRUserRestore::createBackupData(user, "backup").get(), apiIsNotSupported);
  EXPECT_KRERROR(KRUserRestore::restore("u1", "s1", oldBank.url(), word).get(), apiIsNotSupported);
}

TEST(Certificate, FollowsTheRegistration) {
  startSDK();
  StandInServer bank;
  const KRUser user = activated(enrol(bank, {.userID = "u1"}));
  EXPECT_EQ(Users::getCertificateInfo(user).get(), KRCertificateInfo{});
  registerUser(user);
  EXPECT_EQ(Users::getCertificateInfo(user).get(),
            (KRCertificateInfo{.certificateRequest = toBytes(bank.user("u1").publicKey.value()),
                               .status = KRCertificateInfo::Status::requestCreated}));
}

}  // namespace
}  // namespace krsdk::test
