#include "platform/crypto/p256.h"
#include "platform/services.h"
#include "sdk/keys/key_operations.h"
#include "sdk/users/import/expiry_date.h"
#include "tests/sdk/users/enrolled_user.h"
#include "tests/support/fakes.h"

namespace krsdk::test {
namespace {

using server::DocumentFormat;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

std::string replaced(std::string text, std::string_view part, std::string_view replacement) {
  return text.replace(text.find(part), part.size(), replacement);
}

struct Import : testing::Test {
  Import() { startSDK(); }
  ~Import() override { waitForBackgroundWork(); }

  std::string document(DocumentFormat format, KeyForm form) {
    return enrol(bank, {.userID = "u1", .keyFlags = server::kWithFingerprint | server::kCollectEvents, .keyForm = form},
                 format);
  }

  StandInServer bank;
};

TEST_F(Import, EveryFormatLeadsToAUserWhoSigns) {
  const std::pair<DocumentFormat, KeyForm> cases[] = {
      {DocumentFormat::Json, KeyForm::Plain},    {DocumentFormat::Json, KeyForm::Ecb},
      {DocumentFormat::Xml, KeyForm::Ecb},       {DocumentFormat::PlainText, KeyForm::Plain},
      {DocumentFormat::PlainText, KeyForm::Ecb},
  };
  for (const auto& [format, form] : cases) {
    const std::string source = document(format, form);
    SCOPED_TRACE(source);
    const KRUser user = Users::importUser(source);
    EXPECT_EQ(user.isActivated(), form == KeyForm::Plain);
    EXPECT_EQ(user.options, (KRUserOptions{KRUserOption::withFingerprint, KRUserOption::collectEvents}));
    EXPECT_EQ(user.expirationDate(), dateSince1970(4'102'444'800));
    EXPECT_TRUE(signsFor(bank, enrolled(activated(source))));
  }
}

TEST_F(Import, XMLValuesAreTrimmedAndOptionsAreExact) {
  const std::string xml = replaced(document(DocumentFormat::Xml, KeyForm::Ecb), "u1<", "\n first </userId><userId>u1<");
  EXPECT_EQ(Users::importUser(xml).userID, "first");

  const std::pair<const char*, std::int64_t> cases[] = {
      {"<passPolicy>2</passPolicy><collectDeviceLocation>True</collectDeviceLocation>", 64},
      {"<passPolicy>3</passPolicy><denyRenewPublicKey> true </denyRenewPublicKey>", 96 + 256},
      {"<passPolicy>4</passPolicy><denyStoreWithOSProtection>true</denyStoreWithOSProtection>", 128},
      {"<passPolicy>-1</passPolicy><collectDeviceInfo>true</collectDeviceInfo>", 4},
      {"<collectDeviceSIMInfo>true</collectDeviceSIMInfo><collectDeviceLocation>true</collectDeviceLocation>", 8 + 16},
  };
  for (const auto& [elements, options] : cases) {
    EXPECT_EQ(Users::importUser(xml + elements).options.rawValue(), 3 + options) << elements;
  }
}

TEST_F(Import, AMalformedOrHugeDocumentIsRefusedWithItsReason) {
  const std::string json = document(DocumentFormat::Json, KeyForm::Plain);
  const std::string xml = document(DocumentFormat::Xml, KeyForm::Ecb);
  const std::string text = document(DocumentFormat::PlainText, KeyForm::Plain);
  const std::string huge(1 << 20, '[');
  const std::pair<std::string, testing::Matcher<const std::string&>> cases[] = {
      {json + "\n", EndsWith("debug Common: Checking the source type\n")},  // Refused before any importer is tried.
      {replaced(json, "user_id", "id"), HasSubstr("user_id")},
      {replaced(json, "key_content", "content"), HasSubstr("error Users")},
      {"{\"a\":" + huge + "}", HasSubstr("error Users")},
      {replaced(xml, "</expDate>", ""), HasSubstr("Could not extract required values")},
      {"<systemId>" + huge + ">", HasSubstr("Could not extract required values")},
      {replaced(xml, "<encryptedKey>", "<encryptedKey>AAAA\n"), HasSubstr("Wrong XML data")},
      {replaced(xml, "http://", ""), HasSubstr("Wrong XML data")},
      {replaced(text, "201", "203"), HasSubstr("doesn not match")},
      {text.substr(0, text.rfind('\n')), HasSubstr("Required values are missing")},
      {replaced(text, "\nu1\n", "\n \n"), HasSubstr("Required values are missing")},
      {replaced(text, "\n3\n", "\nthree\n"), HasSubstr("Required values are missing")},
      {"201\n" + huge, HasSubstr("Required values are missing")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.first.substr(0, 400));
    const auto logger = RecordingLogger::install();
    EXPECT_KRERROR(Users::importUser(row.first), invalidSource);
    EXPECT_THAT(logger->text(), row.second);
  }
  EXPECT_THAT(Users::users(), IsEmpty());
}

TEST_F(Import, APlainKeyIsSplitInHalvesWithoutAnOddMiddleByte) {
  const std::string halves =
      "000102030405060708090a0b0c0d0e0f"
      "ff"
      "101112131415161718191a1b1c1d1e1f";
  const KRUser user =
      Users::importUser("201\r\ns1\r\nu1\r\n\r\n " + halves + " \r\n2030-12-31\r\n2\r\n\r\nhttp://h\r\n");
  const auto& keys = std::get<keys_content::ImportedDecrypted>(user.internal.keysContent);
  EXPECT_EQ(hexString(keys.kHMAC.view()), halves.substr(0, 32));
  EXPECT_EQ(hexString(keys.kAuth.view()), halves.substr(34));
  EXPECT_EQ(user.options, KRUserOptions{KRUserOption::collectEvents});
  EXPECT_TRUE(user.isActivated());
}

TEST(ExpiryDate, IsLocalUnlessItCarriesAnOffset) {
  setenv("TZ", "<+05>-5", 1);  // Five hours east, with no name of its own.
  constexpr double kMidnightUTC = 1'924'905'600;
  constexpr double kHour = 3600;
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"31.12.2030", kMidnightUTC - 5 * kHour},
      {"2030-12-31", kMidnightUTC - 5 * kHour},
      {"2030-12-31Z", kMidnightUTC},
      {"2030-12-31-02:30", kMidnightUTC + 2.5 * kHour},
      {"2030-12-31T10:00:00+03:00", kMidnightUTC + 7 * kHour},
      {"2030-12-31T10:00:00", std::nullopt},
      {"31.02.2030", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(parseDate(text), seconds) << text;
  }
}

struct Migration : Import {
  platform::PrivateKey key = platform::PrivateKey::generate();
  std::string head = document(DocumentFormat::PlainText, KeyForm::Plain) + "\nold fingerprint\n";
};

TEST_F(Migration, AdoptsTheKeyAndTheFingerprintAndLeavesANamesakeAlone) {
  StandInServer otherBank;
  otherBank.withRecords([](server::Records& records) { records.systemID = "s2"; });
  const KRUser namesake = enrolled(activated(enrol(otherBank, {.userID = "u1"})));
  bank.withRecords(
      [&](server::Records& records) { records.users.at("u1").publicKey = server::fromHex(der(key.publicKey())); });

  const KRUser user = Users::migrate(head + hexString(key.representation().view()), "Name", kPassword).get();
  EXPECT_EQ(user.publicKey, der(key.publicKey()));
  EXPECT_EQ(Users::fingerprint(), "old fingerprint");
  EXPECT_EQ(Users::users().size(), 2);
  EXPECT_TRUE(signsFor(bank, user));
  EXPECT_TRUE(signsFor(otherBank, namesake));
  waitForBackgroundWork();
}

/// The real keychain, except that it takes no signing key of a user.
class KeychainWithoutRoom final : public platform::KeychainStore {
 public:
  platform::KeychainLookup find(const platform::KeychainAttributes& query) override { return real_->find(query); }
  platform::OSStatus add(const platform::KeychainItem& item) override {
    return item.attributes.applicationTag == "org.qorvex.sdk.v5.users" ? platform::OSStatus::ioError : real_->add(item);
  }
  platform::OSStatus update(const platform::KeychainAttributes& query,
                            const platform::KeychainChanges& changes) override {
    return real_->update(query, changes);
  }
  platform::OSStatus remove(const platform::KeychainAttributes& query) override { return real_->remove(query); }

 private:
  std::shared_ptr<platform::KeychainStore> real_ = platform::keychain();
};

TEST_F(Migration, AKeyThatCannotBeKeptLeavesNoUserAndIsLoggedByItsCode) {
  const std::string fingerprint = Users::fingerprint();
  const auto log = RecordingLogger::install();
  platform::use(std::make_shared<KeychainWithoutRoom>());
  EXPECT_KRERROR(Users::migrate(head + hexString(key.representation().view()), "Name", kPassword).get(),
                 secureEnclaveError);
  EXPECT_THAT(log->text(), testing::ContainsRegex("error Keychain: Couldn't import private key for user [0-9a-f]{64}: "
                                                  "KRError\\(code: 0\\)\n"));
  waitForBackgroundWork();
  EXPECT_THAT(Users::users(), IsEmpty());
  EXPECT_THAT(bank.user("u1").events, IsEmpty());
  EXPECT_EQ(Users::fingerprint(), fingerprint);
}

TEST_F(Migration, ARecordWithoutAKeyStoresNothing) {
  const std::string fingerprint = Users::fingerprint();
  EXPECT_KRERROR(Users::migrate(head, "Name", kPassword).get(), unsupportedKeyVersion);
  EXPECT_KRERROR(Users::migrate(head + "0400", "Name", kPassword).get(), unsupportedKeyVersion);
  int calls = 0;
  Users::migrate(head + "-", "Name", kPassword, makeSerialQueue(), [&](const Result<KRUser>& result) {
    EXPECT_KRERROR(result.get(), missingRequestedData);
    ++calls;
  });
  waitForBackgroundWork();
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(Users::users(), IsEmpty());
  EXPECT_THAT(bank.user("u1").events, IsEmpty());
  EXPECT_EQ(Users::fingerprint(), fingerprint);
}

}  // namespace
}  // namespace krsdk::test
