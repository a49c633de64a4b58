#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "platform/base/byte_order.h"
#include "platform/services.h"
#include "sdk/keys/keys_manager.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"
#include "tests/support/stored_user.h"

namespace krsdk::test {
namespace {

using platform::OSStatus;
using testing::HasSubstr;

/// The point of the scalar 01 02 ... 20.
constexpr std::string_view kPoint =
    "04515c3d6eb9e396b904d3feca7f54fdcd0cc1e997bf375dca515ad0a6c3b4035f4536be3a50f318fbf9a5475902a221502bef0d57e08c53b2"
    "cc"
    "0a56f17d9f9354";

SecretBytes privateKey(std::uint8_t firstScalarByte = 1) {
  return SecretBytes{concat(hex(kPoint), countingBytes(32, firstScalarByte))};
}

std::string messageThrownBy(const std::function<void()>& action) { return thrownBy<KRError>(action).value().message(); }

/// The real keychain, except that it cannot be read.
class UnreadableKeychain final : public platform::KeychainStore {
 public:
  platform::KeychainLookup find(const platform::KeychainAttributes&) override { return {OSStatus::ioError}; }
  OSStatus add(const platform::KeychainItem& item) override { return real_->add(item); }
  OSStatus update(const platform::KeychainAttributes& query, const platform::KeychainChanges& changes) override {
    return real_->update(query, changes);
  }
  OSStatus remove(const platform::KeychainAttributes& query) override { return real_->remove(query); }

 private:
  std::shared_ptr<platform::KeychainStore> real_ = platform::keychain();
};

TEST(KeysManager, KeepsPairsApartByPurposeAndLabel) {
  const std::string publicKey = der(KeysManager::users.generateKeyPair("x").publicKey);
  EXPECT_THAT(messageThrownBy([] { KeysManager::users.generateKeyPair("x"); }), HasSubstr("-25299"));
  EXPECT_THAT(messageThrownBy([] { KeysManager::autosign.retrieveKeyPair("x", std::nullopt); }), HasSubstr("-25300"));
  KeysManager::autosign.removeKeyPair("x");

  const platform::PrivateKey key = KeysManager::users.getPrivateKey("x", std::nullopt);
  const Bytes signature = sign(key, asBytes("message"), SignatureAlgorithm::MessageX962SHA256);
  EXPECT_TRUE(server::verifyMessage(server::Family::Ecdsa, asText(hex(publicKey)), "message", asText(signature)));
  EXPECT_KRERROR(sign(key, asBytes("no digest"), SignatureAlgorithm::DigestX962SHA256), secureEnclaveError);

  KeysManager::users.removeKeyPair("x");
  EXPECT_FALSE(KeysManager::users.findKeyPair("x", std::nullopt));
}

TEST(KeysManager, ReplacesAKeyOnlyByAValidOne) {
  const auto storedKey = [] { return der(KeysManager::users.retrieveKeyPair("x", std::nullopt).publicKey); };
  const std::string generated = der(KeysManager::users.generateKeyPair("x").publicKey);
  for (const SecretBytes& invalid : {SecretBytes{10}, SecretBytes{97}, privateKey(2)}) {
    EXPECT_KRERROR(KeysManager::users.importPrivateKey(invalid, "x"), unsupportedKeyVersion);
    EXPECT_EQ(storedKey(), generated);
  }
  KeysManager::users.importPrivateKey(privateKey(), "x");
  EXPECT_EQ(storedKey(), "3059301306072a8648ce3d020106082a8648ce3d030107034200" + std::string{kPoint});
}

TEST(KeyOperations, GiveAPointTheKeyInfoOfItsCurve) {
  const auto log = RecordingLogger::install();
  EXPECT_EQ(der(hex(kPoint)), "3059301306072a8648ce3d020106082a8648ce3d030107034200" + std::string{kPoint});
  const Bytes p192 = countingBytes(49);
  EXPECT_EQ(der(p192), "3049301306072a8648ce3d020106082a8648ce3d030101033200" + hexString(p192));
  EXPECT_EQ(log->text(), "");

  const Bytes other = countingBytes(33);
  EXPECT_EQ(der(other), hexString(other));
  EXPECT_EQ(log->text(), "error Security: Could not get the SPKI. Wrong size of the key\n");
}

TEST(KeysManager, DecryptsStandardEciesAndRefusesAnyChange) {
  const platform::PrivateKey key{privateKey().view()};
  const Bytes message =
      hex("04bc997402570de93e0c3d886309c58a25a95c1eb6e39b358295f51ec5af342a6c4f8424c0e53ff5b843c3fdd4e9f4da142bedc90264"
          "14f74fe761e5714cc2c995c7f8066f96e1e9245631c483b0d45960e2d6c8c7dc6c");
  EXPECT_EQ(eciesDecrypt(message, key).text(), "secret");
  for (std::size_t i = 0; i < message.size(); ++i) {
    Bytes changed = message;
    changed[i] ^= 1;
    EXPECT_KRERROR(eciesDecrypt(changed, key), secureEnclaveError);
    EXPECT_KRERROR(eciesDecrypt(ByteView{message}.first(i), key), secureEnclaveError);
  }
  EXPECT_TRUE(eciesDecrypt(eciesEncrypt({}, key.publicKey()), key).empty());
}

TEST(KeysManager, MakesALocalPairOnlyWhenThereIsKnownToBeNone) {
  platform::use(std::make_shared<UnreadableKeychain>());
  KeysManager::checkLocalKeyPair();
  platform::use(std::shared_ptr<platform::KeychainStore>{});
  EXPECT_KRERROR(KeysManager::encryptLocally(asBytes("value")), secureEnclaveError);

  KeysManager::checkLocalKeyPair();
  EXPECT_EQ(KeysManager::decryptLocally(KeysManager::encryptLocally(asBytes("value"))).text(), "value");
}

/// The real keychain, except that the first look-up in this process waits until it is let go, as a host's keychain
/// that asks the person or another process does.
class WaitingKeychain final : public platform::KeychainStore {
 public:
  platform::KeychainLookup find(const platform::KeychainAttributes& query) override {
    if (::getpid() == process_ && !asked_.exchange(true)) {
      entered_.set_value();
      letGo_.get_future().wait();
    }
    return real_->find(query);
  }
  OSStatus add(const platform::KeychainItem& item) override { return real_->add(item); }
  OSStatus update(const platform::KeychainAttributes& query, const platform::KeychainChanges& changes) override {
    return real_->update(query, changes);
  }
  OSStatus remove(const platform::KeychainAttributes& query) override { return real_->remove(query); }

  void awaitCaller() { entered_.get_future().wait(); }
  void letGo() { letGo_.set_value(); }

 private:
  const pid_t process_ = ::getpid();
  std::atomic<bool> asked_ = false;
  std::promise<void> entered_;
  std::promise<void> letGo_;
  std::shared_ptr<platform::KeychainStore> real_ = platform::keychain();
};

// The local pair's lock is held across the keychain, which may take long, so a fork does not wait for it: a child
// forked while a thread of its parent was at the keychain for the pair makes and uses a pair without that thread.
TEST(KeysManager, AForkedChildUsesTheLocalPairThoughAThreadOfItsParentWasAtTheKeychainForIt) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  KeysManager::removeLocalKeyPair();
  const auto keychain = std::make_shared<WaitingKeychain>();
  platform::use(keychain);
  std::jthread checking{[] { KeysManager::checkLocalKeyPair(); }};
  keychain->awaitCaller();

  EXPECT_EQ(runForked([] {
              ::alarm(kForkedChildPatienceSeconds);
              KeysManager::checkLocalKeyPair();
              EXPECT_EQ(KeysManager::decryptLocally(KeysManager::encryptLocally(asBytes("value"))).text(), "value");
            }),
            0);
  keychain->letGo();
  checking.join();
  platform::use(std::shared_ptr<platform::KeychainStore>{});
}

class Handles : public testing::Test {
 protected:
  Handles() { startSDK(); }

  bool holds(HandleType type) { return handles.findHandle(type, user) == value; }

  void stayAway(double seconds) {
    platform::applicationWillResignActive();
    clock->advance(seconds);
    platform::applicationDidBecomeActive();
  }

  const std::shared_ptr<FixedClock> clock = FixedClock::install(1'700'000'000);
  HandlesManager& handles = HandlesManager::shared();
  const KRUser user = importedUser(KRUser::CryptingType::ecdsa);
  const SecretBytes value{"value"};
};

TEST_F(Handles, BelongToOneEnrolmentAndExpire) {
  handles.addHandle(value, HandleType::password, user);
  EXPECT_KRERROR(handles.getHandle(HandleType::kAuth, user), handleInvalid);
  EXPECT_KRERROR(handles.getHandle(HandleType::password, importedUser(user.cryptographyType)), handleInvalid);

  clock->advance(7200);
  EXPECT_TRUE(holds(HandleType::password));
  clock->advance(1);
  EXPECT_FALSE(holds(HandleType::password));
  clock->advance(-7201);
  EXPECT_FALSE(holds(HandleType::password)) << "an expired value is gone for good";

  handles.addHandle(value, HandleType::password, user);
  clock->advance(-7201);
  EXPECT_FALSE(holds(HandleType::password)) << "turning the clock back extends nothing";
}

TEST_F(Handles, FollowTheAppsLifeCycle) {
  const auto log = RecordingLogger::install();
  handles.addHandle(value, HandleType::password, user);
  stayAway(15);
  EXPECT_TRUE(holds(HandleType::password));

  platform::applicationWillResignActive();
  clock->advance(15);
  handles.addHandle(value, HandleType::kAuth, user);
  clock->advance(5);
  platform::applicationDidBecomeActive();
  EXPECT_FALSE(holds(HandleType::password));
  EXPECT_TRUE(holds(HandleType::kAuth));
  EXPECT_THAT(log->text(), testing::AllOf(HasSubstr("removed in 15.0 seconds\n"), HasSubstr("Removed handles: 1\n")));

  KRSDK::setHandlesBackgroundTimeout(0);
  stayAway(1);
  EXPECT_FALSE(holds(HandleType::kAuth));

  handles.addHandle(value, HandleType::kAuth, user);
  platform::applicationWillTerminate();
  EXPECT_FALSE(holds(HandleType::kAuth));
}

TEST_F(Handles, NeverComeBackAsCiphertext) {
  handles.addHandle(value, HandleType::password, user);
  KeysManager::removeLocalKeyPair();
  handles.addHandle(value, HandleType::kAuth, user);
  KeysManager::checkLocalKeyPair();

  EXPECT_KRERROR(handles.getHandle(HandleType::password, user), handleInvalid);
  EXPECT_FALSE(holds(HandleType::kAuth)) << "it came while there was no pair to seal it";
}

TEST_F(Handles, OneThatCannotBeSealedStillTakesTheEarliersPlace) {
  handles.addHandle(SecretBytes{"the former password"}, HandleType::password, user);
  const SecretBytes pair = KeysManager::local.retrieveKeyPair("local", std::nullopt).privateKey.representation();
  KeysManager::removeLocalKeyPair();
  handles.addHandle(value, HandleType::password, user);
  KeysManager::local.importPrivateKey(pair, "local");  // As a keychain that could not give it for a moment.

  EXPECT_FALSE(handles.findHandle(HandleType::password, user));
}

}  // namespace
}  // namespace krsdk::test
