#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "platform/base/files.h"
#include "platform/text.h"
#include "sdk/common/settings.h"
#include "sdk/crypto/gost_cryptor.h"
#include "sdk/crypto/password_cipher.h"
#include "sdk/crypto/signing/declination.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/storage/core_data_manager.h"
#include "sdk/storage/user_removal.h"
#include "tests/sdk/storage/store_checks.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

using enum KRUser::CryptingType;
using testing::ElementsAre;

TEST(Storage, KeepsEveryFieldOfAUser) {
  startSDK();
  KRUser user = importedUser(ecdsa, "u'); DROP TABLE KRUserEntity; --");
  user.options = KRUserOptions{std::int64_t{1} << 40};
  user.name = "not this one";
  user.registeredDeviceToken = "nor this";
  user.suggestedUserName = "";
  user.apiVersion = 7;
  user.systemName = "Банк";
  user.extAuthMethods = {KRExtendedAuthType::codeword, KRExtendedAuthType::ozBiometry};
  user.authorizationCodeTSI = 0.5;
  user.keyIndex = 0;
  user.activationCodeLength = 6;
  user.internal.expirationTimestamp = 1'800'000'000.25;
  activate(user);
  HandlesManager::shared().addHandle(SecretBytes{"token"}, HandleType::deviceToken, user);
  StorageManager::save(user, "", SecretBytes{kPassword}, Bytes{});

  const KRUser read = StorageManager::fetchUsers().at(0);
  const auto kept = [](const KRUser& u) {
    return std::tuple{u.uniqueID(),
                      u.systemID,
                      u.options.rawValue(),
                      u.interactionURL,
                      u.apiVersion,
                      u.suggestedUserName,
                      u.systemName,
                      u.extAuthMethods,
                      u.keyIndex,
                      u.confirmationCodeTSI,
                      u.authorizationCodeTSI,
                      u.internal.keyVersion,
                      u.internal.expirationTimestamp};
  };
  EXPECT_EQ(kept(read), kept(user));
  EXPECT_EQ(read.name, "");
  EXPECT_EQ(read.registeredDeviceToken, "token");
  EXPECT_EQ(read.internal.credentialsSalt, Bytes{});
  EXPECT_FALSE(read.activationCodeLength || read.hasKeyPair());
  for (const HandleType consumed : {HandleType::kAuth, HandleType::kHMAC, HandleType::deviceToken}) {
    EXPECT_FALSE(holds(consumed, user));
  }

  cryptorFor(user).createKeys(user.uniqueID());
  EXPECT_EQ(reloaded(user).publicKey, cryptorFor(user).publicKey(user.uniqueID())) << "the keychain stands in";
  HandlesManager::shared().addHandle(SecretBytes{"registered"}, HandleType::publicKey, user);
  StorageManager::save(user, "Renamed", std::nullopt, hex("01"));
  EXPECT_EQ(reloaded(user).publicKey, "registered");
  EXPECT_EQ(reloaded(user).name, "Renamed");
  EXPECT_EQ(reloaded(user).internal.credentialsSalt, Bytes{}) << "a salt comes only with a password";
}

TEST(Storage, SaysWhatANewUserLacks) {
  const KRUser user = importedUser(ecdsa);
  const SecretBytes password{kPassword};
  EXPECT_KRERROR(StorageManager::save(user, std::nullopt, SecretBytes{}, {}), emptyPassword);
  EXPECT_KRERROR(StorageManager::save(user, std::nullopt, password, {}), emptyName);
  EXPECT_KRERROR(StorageManager::save(user, "Name", password, {}), storageNotInitialized);
  EXPECT_KRERROR(StorageManager::removeUser(user), storageNotInitialized);
  startSDK();
  EXPECT_KRERROR(StorageManager::save(user, "Name", password, {}), userIsNotActivated);
  EXPECT_KRERROR(cryptorFor(user).authKey(user), missingKAuth);
  EXPECT_KRERROR(cryptorFor(user).hmacKey(user, password), internalError);
}

TEST(Storage, SkipsEntriesThatItCannotRead) {
  startSDK();
  for (const char* userID : {"no URL", "first", "no family", "second"}) {
    storedUser(importedUser(ecdsa, userID));
  }
  runSQL(
      "UPDATE KRUserEntity SET interactionURL = NULL WHERE userID = 'no URL';"
      "UPDATE KRUserEntity SET cryptingType = 2 WHERE userID = 'no family';"
      "UPDATE KRUserEntity SET extAuthMethods = '#retina##oz_biometry', cryptingType = NULL WHERE userID = 'first'");
  const auto users = StorageManager::fetchUsers();
  EXPECT_THAT(users, ElementsAre(KRUser{"first"}, KRUser{"second"}));
  EXPECT_THAT(users.at(0).extAuthMethods, ElementsAre(KRExtendedAuthType::ozBiometry));
}

using StoredUser = FamilyTest;
INSTANTIATE_TEST_SUITE_P(Family, StoredUser, testing::ValuesIn(kBothFamilies), FamilyTest::nameOf);

const ChildRoutine signAfterRestart{"signAfterRestart", [](const ChildArguments&) {
                                      startSDK();
                                      const KRUser user = StorageManager::fetchUsers().at(0);
                                      EXPECT_EQ(cryptorFor(user).authKey(user), knownKeys().kAuth);
                                      EXPECT_TRUE(signsWith(user, kPassword));
                                    }};

TEST_P(StoredUser, SignsInANewProcessWithThePasswordAlone) {
  const KRUser user = storedUser(GetParam());
  EXPECT_TRUE(ChildProcess{signAfterRestart}.succeeds());

  const UserKeys keys = cryptorFor(user).storedKeys(user, SecretBytes{kPassword});
  EXPECT_EQ(keys.kAuth, knownKeys().kAuth);
  EXPECT_EQ(keys.kHMAC, knownKeys().kHMAC);
  EXPECT_FALSE(signsWith(user, "wrong"));
  EXPECT_KRERROR(cryptorFor(user).storedKeys(user, SecretBytes{"wrong"}), handleInvalid);
  if (GetParam() == gost) {
    EXPECT_ANY_THROW(cryptorFor(user).signer(user, std::nullopt)->sign(Bytes(32)));
  }
}

TEST_P(StoredUser, LeavesNoSecretInAFileOrInTheLog) {
  const auto log = RecordingLogger::install();
  const KRUser user = storedUser(GetParam());
  const SecretBytes newPassword{"battery staple 2"};
  holdPassword(user);
  StorageManager::save(user, std::nullopt, newPassword, std::nullopt);
  ASSERT_TRUE(signsWith(user, newPassword.text()));

  std::vector<SecretBytes> secrets{
      knownKeys().kAuth, knownKeys().kHMAC,
      SecretBytes{cryptorFor(user).authenticationCode(user, knownKeys().kAuth, [](double) { return Bytes(1); })},
      SecretBytes{makeDeclination({}, user, knownKeys().kHMAC).declineCode}};
  for (const SecretBytes& password :
       {SecretBytes{kPassword}, newPassword, settings().defaultContainerPassword.load()}) {
    secrets.insert(secrets.end(),
                   {password, generateKEK(password, asBytes(user.userID)), RaredeRurCryptor::containerPin(password)});
  }
  if (const auto pair = KeysManager::users.findKeyPair(user.uniqueID(), std::nullopt)) {
    secrets.emplace_back(pair->privateKey.representation().view().last(32));
  }

  waitForBackgroundWork();
  std::map<std::string, std::string> places{{"the log", log->text()}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator{sandboxDirectory()}) {
    if (entry.is_regular_file()) {
      places[entry.path()] = asText(readFileIfPresent(entry.path()).value());
    }
  }
  for (const auto& [place, content] : places) {
    for (const SecretBytes& secret : secrets) {
      const std::string digits = hexString(secret.view());
      for (const std::string& form :
           {std::string{secret.text()}, digits, uppercased(digits), base64String(secret.view())}) {
        EXPECT_EQ(content.find(form), std::string::npos) << place << " holds " << digits;
      }
    }
  }
}

TEST_P(StoredUser, IsRemovedWithEveryKeyAndReported) {
  server::StandInServer server;
  const KRUser user = storedUser(server, importedUser(GetParam()));
  const KRUser other = storedUser(GetParam());
  KeysManager::autosign.generateKeyPair(user.uniqueID());
  holdPassword(user);

  removeUserAndReport(user);
  waitForBackgroundWork();
  EXPECT_THAT(server.user("u1").events, ElementsAre("key_deleted"));
  EXPECT_FALSE(user.isReadyToSign() || user.isRegisteredToAutosign());
  EXPECT_ANY_THROW(cryptorFor(user).signer(user, SecretBytes{kPassword})->sign(Bytes(32)));
  EXPECT_TRUE(signsWith(other, kPassword));

  EXPECT_KRERROR(StorageManager::save(user, "Revived?", std::nullopt, std::nullopt), userNotFound);
  EXPECT_TRUE(StorageManager::fetchEntity(user).value().isRemoved);
  EXPECT_EQ(StorageManager::fetchUsers().size(), 1U);
}

/// Set on a thread, `napped` tells that it has slept, as SQLite does between its tries of a lock that another
/// connection holds. The test program's `usleep` stands in front of the C library's, for SQLite too.
constinit thread_local bool watchedForNaps = false;
std::atomic<bool> napped = false;

TEST_P(StoredUser, IsNotReplacedOnceAnotherProcessHasRemovedIt) {
  const KRUser user = storedUser(GetParam());
  const KRUser renewed = importedUser(GetParam());
  activate(renewed);
  // The other process holds the store while it removes the user, and commits once the replacement waits for it: by
  // then a replacement that looked for the user before it took the store would have found it still listed.
  sqlite::Database other{KRSDK::defaultDatabaseURL()};
  other.execute("BEGIN IMMEDIATE");
  other.execute("UPDATE KRUserEntity SET isRemoved = 1");
  napped = false;
  std::atomic<bool> ended = false;
  std::thread replacement{[&] {
    watchedForNaps = true;
    EXPECT_KRERROR(StorageManager::saveReplacement(renewed, user, SecretBytes{kPassword}), userNotFound);
    ended = true;
  }};
  while (!napped && !ended) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(napped) << "the replacement did not wait for the store";
  other.execute("COMMIT");
  replacement.join();
  EXPECT_FALSE(StorageManager::fetchEntity(renewed).has_value());

  EXPECT_KRERROR(StorageManager::removeReplacedUser(user), userNotFound);
  EXPECT_NO_THROW(cryptorFor(user).signer(user, SecretBytes{kPassword})->sign(Bytes(32)))
      << "the keys are the other process's to remove";
}

/// At each line, waits for `work` on another thread, as a host's logger that writes through the SDK's own storage
/// might. Were a line logged under a lock that `work` needs, the work could not end before the line was written.
class WaitingLogger final : public KRLoggerProtocol {
 public:
  explicit WaitingLogger(std::function<void()> work) : work_{std::move(work)} {}
  ~WaitingLogger() override {
    const std::scoped_lock lock{mutex_};
    for (std::thread& worker : workers_) {
      worker.join();
    }
  }

  void debug(std::string_view, KRLoggingCategory) override { waitForWork(); }
  void error(std::string_view, KRLoggingCategory) override { waitForWork(); }
  void sensitive(std::string_view, KRLoggingCategory) override { waitForWork(); }

  /// Whether the work ended at every line while the logger waited for it.
  bool didNotBlock() {
    const std::scoped_lock lock{mutex_};
    if (workers_.empty()) {
      ADD_FAILURE() << "nothing was logged";
    }
    return !didBlock_;
  }

 private:
  void waitForWork() {
    if (isWorker) {
      return;  // The work's own lines.
    }
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    std::unique_lock lock{mutex_};
    workers_.emplace_back([this, ended = std::move(ended)]() mutable {
      isWorker = true;
      try {
        work_();
      } catch (const std::exception&) {
        // Only whether it ends counts.
      }
      ended.set_value();
    });
    lock.unlock();
    if (done.wait_for(std::chrono::seconds{20}) != std::future_status::ready) {
      didBlock_ = true;
    }
  }

  static thread_local bool isWorker;

  std::function<void()> work_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::atomic<bool> didBlock_ = false;
};

thread_local bool WaitingLogger::isWorker = false;

TEST_P(StoredUser, IsNeverLoggedUnderALockThatOtherStorageWorkNeeds) {
  const KRUser user = storedUser(GetParam());
  const auto fetchUsers = [] { StorageManager::fetchUsers(); };
  const auto useLocalKeyPair = [] { KeysManager::encryptLocally(Bytes(1)); };
  const std::pair<std::function<void()>, std::function<void()>> cases[] = {
      {[&] { StorageManager::save(user, "Renamed", std::nullopt, std::nullopt); }, fetchUsers},
      {[] { CoreDataManager::shared().loadPersistentStore(KRSDK::defaultDatabaseURL()); }, fetchUsers},
      {[] { KeysManager::removeLocalKeyPair(); }, useLocalKeyPair},
      {[] { KeysManager::checkLocalKeyPair(); }, useLocalKeyPair},
      {[] {
         KeysManager::removeLocalKeyPair();
         KeysManager::local.generateKeyPair("local");
         KeysManager::encryptLocally(Bytes(1));
       },
       useLocalKeyPair},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    SCOPED_TRACE(index);
    const auto& [logging, work] = cases[index];
    const auto logger = std::make_shared<WaitingLogger>(work);
    KRSDK::setLogger(logger);
    logging();
    KRSDK::setLogger(nullptr);
    EXPECT_TRUE(logger->didNotBlock());
  }
}

TEST_P(StoredUser, CanBeUsedAndChangedFromManyThreads) {
  const KRUser user = storedUser(GetParam());
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      StorageManager::save(user, std::to_string(i), std::nullopt, std::nullopt);
      EXPECT_TRUE(signsWith(user, kPassword));
      storedUser(GetParam());
    });
  }
  threads.clear();
  EXPECT_EQ(StorageManager::fetchUsers().size(), 5U);
}

}  // namespace
}  // namespace krsdk::test

extern "C" __attribute__((visibility("default"))) int usleep(useconds_t microseconds) {
  if (krsdk::test::watchedForNaps) {
    krsdk::test::napped = true;
  }
  static const auto next = reinterpret_cast<decltype(&usleep)>(dlsym(RTLD_NEXT, "usleep"));
  return next(microseconds);
}
