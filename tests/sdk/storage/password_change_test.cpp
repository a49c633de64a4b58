#include <csignal>

#include <gmock/gmock.h>

#include <krsdk/crypto_errors.h>

#include "sdk/crypto/gost_cryptor.h"
#include "tests/sdk/storage/store_checks.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_error.h"

namespace krsdk::test {
namespace {

constexpr std::string_view kNewPassword = "battery staple 2";
constexpr auto kRefuseUpdates =
    "CREATE TRIGGER refuse BEFORE UPDATE ON KRUserEntity BEGIN SELECT RAISE(ABORT, 'full'); END";

void changePassword(const KRUser& user, std::string_view from = kPassword, std::string_view to = kNewPassword) {
  holdPassword(user, from);
  StorageManager::save(user, std::nullopt, SecretBytes{to}, toBytes(to));
}

using PasswordChange = FamilyTest;
INSTANTIATE_TEST_SUITE_P(Family, PasswordChange, testing::ValuesIn(kBothFamilies), FamilyTest::nameOf);

TEST_P(PasswordChange, NeedsTheOldPasswordAndIsReported) {
  server::StandInServer server;
  const KRUser user = storedUser(server, importedUser(GetParam()));
  EXPECT_KRERROR(StorageManager::save(user, std::nullopt, SecretBytes{kNewPassword}, std::nullopt), handleInvalid);
  EXPECT_KRERROR(changePassword(user, "wrong"), invalidPassword);

  changePassword(user);
  EXPECT_FALSE(user.isReadyToSign());
  EXPECT_FALSE(StorageManager::fetchEntity(user).value().formerContainerPin);
  EXPECT_FALSE(signsWith(user, kPassword));
  EXPECT_TRUE(signsWith(user, kNewPassword));
  EXPECT_EQ(reloaded(user).internal.credentialsSalt, toBytes(kNewPassword));
  waitForBackgroundWork();
  EXPECT_THAT(server.user("u1").events, testing::ElementsAre("password_changed"));
}

TEST_P(PasswordChange, WorksBeforeTheUserHasASigningKey) {
  const KRUser user = importedUser(GetParam());
  activate(user);
  StorageManager::save(user, "Name", SecretBytes{kPassword}, std::nullopt);
  changePassword(user);
  EXPECT_EQ(cryptorFor(user).hmacKey(user, SecretBytes{kNewPassword}), knownKeys().kHMAC);
}

TEST_P(PasswordChange, WrapsAnEntryThatWasNotWrapped) {
  const KRUser user = storedUser(GetParam());
  const Bytes keyHMAC = cryptorFor(user).encrypt(knownKeys().kHMAC, SecretBytes{kPassword}, asBytes(user.userID));
  runSQL("UPDATE KRUserEntity SET hardwareEncrypted = 0, keyHMAC = x'" + hexString(keyHMAC) + "', keyAuth = x'" +
         hexString(knownKeys().kAuth.view()) + "'");
  EXPECT_TRUE(signsWith(user, kPassword));

  changePassword(user);
  EXPECT_TRUE(reloaded(user).internal.hardwareEncrypted);
  EXPECT_EQ(cryptorFor(user).authKey(user), knownKeys().kAuth);
  EXPECT_TRUE(signsWith(user, kNewPassword));
}

TEST_P(PasswordChange, ThatCannotBeSavedChangesNothing) {
  const KRUser user = importedUser(GetParam());
  activate(user);
  createSigningKey(user);
  runSQL("CREATE TRIGGER refuse BEFORE INSERT ON KRUserEntity BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_THROW(StorageManager::save(user, "Name", SecretBytes{kNewPassword}, std::nullopt), std::runtime_error);
  runSQL("DROP TRIGGER refuse");
  StorageManager::save(user, "Name", SecretBytes{kPassword}, std::nullopt);

  runSQL(kRefuseUpdates);
  HandlesManager::shared().addHandle(SecretBytes{"token"}, HandleType::deviceToken, user);
  EXPECT_THROW(changePassword(user), std::runtime_error);
  EXPECT_TRUE(holds(HandleType::password, user) && holds(HandleType::deviceToken, user));
  EXPECT_TRUE(signsWith(reloaded(user), kPassword));
}

TEST(GostPasswordChange, ThatTheContainerRefusesIsTakenBack) {
  startSDK();
  const KRUser user = importedUser(KRUser::CryptingType::gost);
  const auto moveContainer = [&](std::string_view from, std::string_view to) {
    RaredeRurCryptor::updateContainerPin(user.uniqueID(), SecretBytes{from}, SecretBytes{to});
  };
  activate(user);
  createSigningKey(user);
  moveContainer("40961357", "foreign");
  EXPECT_THROW(StorageManager::save(user, "Name", SecretBytes{kPassword}, std::nullopt), GostCSPError);
  EXPECT_FALSE(StorageManager::fetchEntity(user));
  moveContainer("foreign", "40961357");
  StorageManager::save(user, "Name", SecretBytes{kPassword}, std::nullopt);

  moveContainer(kPassword, "foreign");
  EXPECT_THROW(changePassword(user), GostCSPError);
  moveContainer("foreign", kPassword);
  EXPECT_TRUE(holds(HandleType::password, user));
  EXPECT_FALSE(reloaded(user).internal.credentialsSalt);
  EXPECT_TRUE(signsWith(reloaded(user), kPassword));
}

/// Kills the process at a given message.
class FatalLogger final : public KRLoggerProtocol {
 public:
  explicit FatalLogger(std::string lastWords) : lastWords_{std::move(lastWords)} {}

  void debug(std::string_view message, KRLoggingCategory) override {
    if (message.starts_with(lastWords_)) {
      std::raise(SIGKILL);
    }
  }
  void error(std::string_view message, KRLoggingCategory category) override { debug(message, category); }
  void sensitive(std::string_view, KRLoggingCategory) override {}

 private:
  std::string lastWords_;
};

const ChildRoutine dieWhileChanging{"dieWhileChanging", [](const ChildArguments& arguments) {
                                      startSDK();
                                      KRSDK::setLogger(std::make_shared<FatalLogger>(arguments.at(0)));
                                      changePassword(StorageManager::fetchUsers().back());
                                    }};

TEST(GostPasswordChange, SurvivesAKillBetweenAnyTwoWrites) {
  startSDK();
  const auto userKilledAt = [](const std::string& message) {
    KRUser user = storedUser(KRUser::CryptingType::gost);
    // Refusing the last write gives the child a message to die at just after the container has changed.
    runSQL(
        "CREATE TRIGGER refuse BEFORE UPDATE ON KRUserEntity WHEN NEW.formerContainerPin IS NULL "
        "BEGIN SELECT RAISE(ABORT, 'full'); END");
    EXPECT_EQ(ChildProcess(dieWhileChanging, {message}).wait(), -SIGKILL);
    runSQL("DROP TRIGGER refuse");
    return user;
  };

  EXPECT_TRUE(signsWith(userKilledAt("Saving updated user's information"), kPassword));

  for (const char* message : {"Updating container pin", "Unable to record the container's new pin"}) {
    SCOPED_TRACE(message);
    const KRUser user = userKilledAt(message);
    EXPECT_EQ(reloaded(user).internal.credentialsSalt, toBytes(kNewPassword));
    EXPECT_FALSE(signsWith(user, kPassword));
    EXPECT_TRUE(signsWith(user, kNewPassword));
    EXPECT_FALSE(StorageManager::fetchEntity(user).value().formerContainerPin);
  }

  const KRUser user = userKilledAt("Updating container pin");
  changePassword(user, kNewPassword, "a third one");
  EXPECT_TRUE(signsWith(user, "a third one"));
}

}  // namespace
}  // namespace krsdk::test
