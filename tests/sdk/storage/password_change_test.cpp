#include <csignal>
#include <iostream>
#include <set>

#include <gmock/gmock.h>

#include <krsdk/crypto_errors.h>

#include "sdk/crypto/gost_cryptor.h"
#include "tests/sdk/storage/store_checks.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_error.h"
#include "tests/support/file_faults.h"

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

TEST(GostPasswordChange, IsNotFinishedTowardAPasswordThatAnotherChangeReplaced) {
  startSDK();
  const KRUser user = storedUser(KRUser::CryptingType::gost);
  changePassword(user);
  // A registration has since made a new container under the default PIN, and another process still holds the password
  // from before the change.
  RaredeRurCryptor::updateContainerPin(user.uniqueID(), SecretBytes{kNewPassword}, SecretBytes{"40961357"});
  runSQL("UPDATE KRUserEntity SET hasDefaultContainerPin = 1");
  StorageManager::resumePasswordChange(user, SecretBytes{kPassword});
  EXPECT_TRUE(StorageManager::fetchEntity(user).value().hasDefaultContainerPin);
  EXPECT_TRUE(signsWith(user, kNewPassword));
  EXPECT_FALSE(StorageManager::fetchEntity(user).value().isContainerBehind());
}

constexpr int kRenames = 40;

const ChildRoutine renameRepeatedly{"renameRepeatedly", [](const ChildArguments&) {
                                      startSDK();
                                      const KRUser user = StorageManager::fetchUsers().at(0);
                                      for (int round = 0; round < kRenames; ++round) {
                                        StorageManager::save(user, "Name " + std::to_string(round), std::nullopt,
                                                             std::nullopt);
                                        if (round == 0) {
                                          std::cout << "renaming" << std::endl;
                                        }
                                      }
                                    }};

TEST_P(PasswordChange, HoldsWhileAnotherProcessRenamesTheUser) {
  const KRUser user = storedUser(GetParam());
  ChildProcess renamer{renameRepeatedly};
  ASSERT_EQ(renamer.readLine(), "renaming");
  std::string_view password = kPassword;
  std::string_view former = kNewPassword;
  for (int change = 0; change < 6; ++change) {
    std::swap(password, former);
    changePassword(user, former, password);
  }
  ASSERT_TRUE(renamer.succeeds());

  const KRUser stored = reloaded(user);
  EXPECT_TRUE(signsWith(stored, password));
  EXPECT_FALSE(signsWith(stored, former));
  EXPECT_EQ(stored.internal.credentialsSalt, toBytes(password));
  EXPECT_FALSE(StorageManager::fetchEntity(user).value().formerContainerPin);
  EXPECT_EQ(stored.name, "Name " + std::to_string(kRenames - 1));
}

const ChildRoutine dieWhileChanging{
    "dieWhileChanging", [](const ChildArguments& arguments) {
      startSDK();
      const KRUser user = StorageManager::fetchUsers().back();
      const FileFaults faults{Fault::Kill, std::stoul(arguments.at(0)), FileCalls::Visible};
      changePassword(user);
    }};

TEST(GostPasswordChange, SurvivesAKillBetweenAnyTwoWrites) {
  startSDK();
  std::set<bool> outcomes;
  for (std::size_t call = 0;; ++call) {
    SCOPED_TRACE(call);
    const KRUser user = storedUser(KRUser::CryptingType::gost);
    const int end = ChildProcess(dieWhileChanging, {std::to_string(call)}).wait();
    if (end == 0) {
      break;  // Every write of the change has been cut short once.
    }
    ASSERT_EQ(end, -SIGKILL);
    const bool isOld = signsWith(user, kPassword);
    EXPECT_NE(isOld, signsWith(user, kNewPassword));
    outcomes.insert(isOld);
    changePassword(user, isOld ? kPassword : kNewPassword, "a third one");
    EXPECT_TRUE(signsWith(user, "a third one"));
    EXPECT_FALSE(StorageManager::fetchEntity(user).value().formerContainerPin);
  }
  EXPECT_EQ(outcomes.size(), 2U) << "no kill fell between the old password and the new";

  // A last write that is refused leaves the container ahead of the entry, and the new password catches it up.
  const KRUser user = storedUser(KRUser::CryptingType::gost);
  runSQL(
      "CREATE TRIGGER refuse BEFORE UPDATE ON KRUserEntity WHEN NEW.formerContainerPin IS NULL "
      "BEGIN SELECT RAISE(ABORT, 'full'); END");
  changePassword(user);
  runSQL("DROP TRIGGER refuse");
  EXPECT_TRUE(StorageManager::fetchEntity(user).value().formerContainerPin);
  EXPECT_EQ(reloaded(user).internal.credentialsSalt, toBytes(kNewPassword));
  EXPECT_FALSE(signsWith(user, kPassword));
  EXPECT_TRUE(signsWith(user, kNewPassword));
  EXPECT_FALSE(StorageManager::fetchEntity(user).value().formerContainerPin);
}

}  // namespace
}  // namespace krsdk::test
