#include <gmock/gmock.h>

#include "platform/base/files.h"
#include "platform/services.h"
#include "sdk/common/housekeeping.h"
#include "sdk/common/keychain.h"
#include "sdk/common/settings.h"
#include "sdk/device/device_state.h"
#include "sdk/device/fingerprint.h"
#include "sdk/device/location_manager.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/time/time_manager.h"
#include "tests/sdk/storage/store_checks.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"
#include "tests/support/sandbox.h"
#include "tests/support/time_server.h"

namespace krsdk::test {
namespace {

namespace fs = std::filesystem;
using enum KRUser::CryptingType;
using testing::ElementsAre;
using testing::IsEmpty;

fs::path cachedFile() {
  fs::path file = sdkCachesDirectory() / "document";
  replaceFile(file, Bytes(1));
  return file;
}

bool hasLocalKeyPair() { return KeysManager::local.findKeyPair("local", std::nullopt).has_value(); }

TEST(StartUp, MovesKeysIntoTheAccessGroupExceptThoseOfKyc) {
  startSDK();
  const KRUser user = storedUser(ecdsa);
  const std::string fingerprint = deviceFingerprint();
  KeysManager::autosign.generateKeyPair(user.uniqueID());
  KeysManager::kyc.generateKeyPair("session");
  const fs::path stale = cachedFile();

  KRSDK::initialize(std::nullopt, "group");
  EXPECT_FALSE(exists(stale));
  EXPECT_TRUE(signsWith(user, kPassword) && user.isRegisteredToAutosign());
  EXPECT_TRUE(KeysManager::local.findKeyPair("local", "group"));
  EXPECT_FALSE(KeysManager::kyc.findKeyPair("session", "group"));
  EXPECT_EQ(Keychain::retrieve({.account = "krsdkFingerprint", .accessGroup = "group"}), fingerprint);
}

TEST(StartUp, InAnExtensionSetsNothingUp) {
  struct Extension : platform::AppEnvironment {
    bool isAppExtension() const override { return true; }
  };
  platform::use(std::make_shared<Extension>());
  const fs::path inUse = cachedFile();
  startSDK();
  EXPECT_TRUE(exists(inUse));
  EXPECT_FALSE(hasLocalKeyPair());
  EXPECT_EQ(deviceFingerprint(), "");
}

TEST(StartUp, WithoutADocumentsFolderLeavesStorageUnloaded) {
  struct Homeless : platform::AppEnvironment {
    fs::path documentsDirectory() const override { throw std::runtime_error{"no home"}; }
  };
  platform::use(std::make_shared<Homeless>());
  startSDK();
  EXPECT_KRERROR(StorageManager::removeUser(importedUser(ecdsa)), storageNotInitialized);
}

TEST(StartUp, HidesTheStoreWithItsCompanionsAndTheProvidersFolderFromBackups) {
  struct Phone : platform::AppEnvironment {
    void excludeFromBackup(const fs::path& path) const override { excluded.push_back(path); }
    mutable std::vector<fs::path> excluded;
  };
  const auto phone = std::make_shared<Phone>();
  platform::use(phone);
  const auto log = RecordingLogger::install();
  startSDK();
  EXPECT_THAT(phone->excluded, IsEmpty());
  EXPECT_THAT(log->text(),
              testing::HasSubstr("Unable to exclude and hide gostcsp from backup. File or folder not found"));

  storedUser(gost);
  startSDK();
  const fs::path store = KRSDK::defaultDatabaseURL();
  EXPECT_THAT(phone->excluded,
              ElementsAre(store, appendingPathSuffix(store, "-shm"), appendingPathSuffix(store, "-wal"),
                          platform::documentsDirectory() / "gostcsp"));
}

TEST(StartUp, ReplacesTheStoreOnlyByOneThatLoads) {
  startSDK();
  const KRUser user = storedUser(ecdsa);
  for (const std::string_view suffix : {"", "-wal"}) {
    EXPECT_EQ(status(appendingPathSuffix(KRSDK::defaultDatabaseURL(), suffix)).permissions(), fs::perms{0600});
  }

  const fs::path damaged = sandboxDirectory() / "damaged.sqlite";
  const fs::path newer = sandboxDirectory() / "newer.sqlite";
  replaceFile(damaged, Bytes(4096, 'x'));
  sqlite::Database{newer}.execute("PRAGMA user_version = 2");
  for (const fs::path& path : {damaged, newer}) {
    const auto before = readFileIfPresent(path);
    const auto log = RecordingLogger::install();
    KRSDK::initialize(path);
    EXPECT_THAT(log->text(), testing::HasSubstr("error Storage: Couldn't add persistent store. "));
    EXPECT_THAT(StorageManager::fetchUsers(), ElementsAre(user));
    EXPECT_EQ(readFileIfPresent(path), before);
  }

  KRSDK::initialize(sandboxDirectory() / "new folder" / "other.sqlite");
  EXPECT_THAT(StorageManager::fetchUsers(), IsEmpty());
}

/// Gives one fix, and after that fails.
struct Phone : platform::DeviceSource {
  std::string userAgent() const override { return "Agent"; }
  platform::LocationAuthorization locationAuthorization() const override {
    return platform::LocationAuthorization::authorizedWhenInUse;
  }
  void startUpdatingLocation(const platform::LocationDelegate& delegate) override {
    if (std::exchange(hasFix, false)) {
      delegate.didUpdateLocations({{10, 37.6173, -1}});
    } else {
      delegate.didFailWithError("no signal");
    }
  }

  bool hasFix = true;
};

TEST(Reset, ForgetsWhatIsInMemoryAndKeepsTheUsers) {
  constexpr std::uint64_t kServerTime = 2'000'000'000;
  FixedClock::install(1000);
  platform::use(std::make_shared<Phone>());
  startSDK();
  const KRUser user = storedUser(ecdsa);
  holdPassword(user);
  settings().accessGroup.store("group");
  userAgentLoader()();
  TimeServer timeServer;
  TimeManager::sync();
  timeServer.send(timeServer.receive(kServerTime));
  timeServer.receive(0);  // The second request shows that the first answer has been taken.
  ASSERT_NEAR(timeIntervalSince1970(KRSDK::now()), kServerTime, 600);
  ASSERT_EQ(LocationManager::shared().currentLocation().latitude, "10.0");
  EXPECT_TRUE(user.isReadyToSign());
  EXPECT_NE(deviceFingerprint(), "");
  EXPECT_EQ(webViewUserAgent(), "Agent");

  KRSDK::reset();
  EXPECT_FALSE(user.isReadyToSign());
  EXPECT_EQ(deviceFingerprint(), "");
  EXPECT_EQ(webViewUserAgent(), "");
  EXPECT_EQ(settings().accessGroup.load(), std::nullopt);
  EXPECT_EQ(timeIntervalSince1970(KRSDK::now()), 1000);
  EXPECT_EQ(LocationManager::shared().currentLocation(), Location{});
  EXPECT_TRUE(signsWith(user, kPassword));
}

using RemoveAllUsers = FamilyTest;
INSTANTIATE_TEST_SUITE_P(Family, RemoveAllUsers, testing::ValuesIn(kBothFamilies), FamilyTest::nameOf);

TEST_P(RemoveAllUsers, LeavesNothingAndStillSignsTheReports) {
  server::StandInServer server;
  const std::vector users{storedUser(server, importedUser(GetParam(), "u1")),
                          storedUser(server, importedUser(GetParam(), "u2"))};
  const fs::path document = cachedFile();

  // The reports are held up at their first request, and so are signed only after the next start-up.
  server.http().hold("health_check");
  KRSDK::removeAllUsers();
  EXPECT_FALSE(exists(document) || exists(KRSDK::defaultDatabaseURL()) || hasLocalKeyPair());
  EXPECT_KRERROR(StorageManager::removeUser(users[0]), storageNotInitialized);
  startSDK();
  server.http().release();
  waitForBackgroundWork();

  for (const KRUser& user : users) {
    EXPECT_THAT(server.user(user.userID).events, ElementsAre("key_deleted"));
    EXPECT_ANY_THROW(cryptorFor(user).signer(user, SecretBytes{kPassword})->sign(Bytes(32)));
  }
  EXPECT_THAT(StorageManager::fetchUsers(), IsEmpty());
  EXPECT_TRUE(signsWith(storedUser(GetParam()), kPassword));
}

const ChildRoutine removeAllUsersUnloaded{"removeAllUsersUnloaded", [](const ChildArguments& arguments) {
                                            if (arguments.at(0) == "newer") {
                                              startSDK();
                                            }
                                            EXPECT_KRERROR(KRSDK::removeAllUsers(), storageNotInitialized);
                                          }};

const ChildRoutine signAfterRestart{"signAfterRestart", [](const ChildArguments&) {
                                      startSDK();
                                      const std::vector<KRUser> users = StorageManager::fetchUsers();
                                      ASSERT_EQ(users.size(), 1U);
                                      EXPECT_TRUE(signsWith(users[0], kPassword));
                                    }};

TEST_P(RemoveAllUsers, WithoutALoadedStoreRemovesNothing) {
  storedUser(GetParam());
  for (const std::string_view store : {"none", "newer"}) {
    runSQL("PRAGMA user_version = 2");
    ChildProcess remover{removeAllUsersUnloaded, {std::string{store}}};
    EXPECT_TRUE(remover.succeeds()) << store;
    runSQL("PRAGMA user_version = 1");
    EXPECT_TRUE(ChildProcess{signAfterRestart}.succeeds()) << store;
  }
}

TEST_P(RemoveAllUsers, KeepsTheLocalKeyWhileAStoreThatItCannotReadIsLeft) {
  runSQL("DROP TABLE KRUserEntity");
  EXPECT_KRERROR(KRSDK::removeAllUsers(), storageNotInitialized);
  runSQL("PRAGMA user_version = 0");

  const fs::path newer = sandboxDirectory() / "newer.sqlite";
  KRSDK::initialize(newer);
  const KRUser keptUser = storedUser(GetParam());
  sqlite::Database{newer}.execute("PRAGMA user_version = 2");
  startSDK();
  storedUser(GetParam());
  KRSDK::initialize(newer);
  KRSDK::removeAllUsers();
  EXPECT_TRUE(hasLocalKeyPair());

  sqlite::Database{newer}.execute("PRAGMA user_version = 1");
  KRSDK::initialize(newer);
  EXPECT_THAT(StorageManager::fetchUsers(), ElementsAre(keptUser));
  EXPECT_TRUE(signsWith(keptUser, kPassword));
  KRSDK::removeAllUsers();
  EXPECT_FALSE(hasLocalKeyPair());
}

TEST(Analyze, TellsPayloadsApartByTheirShape) {
  using enum KRQRType;
  const std::pair<std::string_view, KRQRType> cases[] = {
      {R"({"transaction_id": "t", "auth_template": null})", restoreRequisites},
      {R"({"kr_external_url": "u", "transaction_id": "t"})", transaction},
      {R"({"kr-kyc-connector-url": "k", "kr_external_url": "u"})", user},
      {R"({"type": "login", "kr-kyc-connector-url": "k"})", kyc},
      {R"({"type": "login"})", login},
      {R"({"type": "user"})", none},
      {R"({"type": 1})", none},
      {"{\"type\": \"login\"}\n", none},
      {"{not JSON}", none},
      {"<keyData></keyData>", user},
      {"<?xml?><keyData/>", none},
      {"201", user},
      {"202\r\nrest", user},
      {"203\u2028rest", transaction},
      {"204\nrest", none},
      {"2011\nrest", none},
      {"\xff\xfe\xfd", none},
      {"", none},
  };
  for (const auto& [payload, expected] : cases) {
    EXPECT_EQ(KRSDK::analyze(payload), expected) << payload;
  }
}

}  // namespace
}  // namespace krsdk::test
