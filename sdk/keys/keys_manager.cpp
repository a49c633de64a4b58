#include "sdk/keys/keys_manager.h"

#include <memory>
#include <mutex>

#include <krsdk/error.h>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "platform/services.h"
#include "sdk/common/housekeeping.h"
#include "sdk/common/settings.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

using platform::KeychainAccessibility;
using platform::KeychainAttributes;
using platform::OSStatus;

constexpr auto kLocalLabel = "local";
constexpr auto kPrivateSuffix = "-private";
constexpr auto kPublicSuffix = "-public";
constexpr auto kPendingSuffix = "-pending";
/// What a keychain calls keys on the NIST prime curves.
constexpr std::string_view kKeyType = "73";

/// To the host a `secureEnclaveError`; here it also tells a missing key from a keychain that cannot be read.
class KeychainError : public KRError {
 public:
  explicit KeychainError(OSStatus status) : KRError{secureEnclaveError, errorMessage(status)}, status_{status} {}
  OSStatus status() const { return status_; }

 private:
  OSStatus status_;
};

[[noreturn]] void fail(std::string_view logPrefix, OSStatus status) {
  logError(Category::security, "{}{}", logPrefix, errorMessage(status));
  if (status == OSStatus::ioError) {
    throwIfFoldersRefused();  // The keychain's file lies in the Documents folder.
  }
  throw KeychainError{status};
}

bool isSuccessOrAbsence(OSStatus status) { return status == OSStatus::success || status == OSStatus::itemNotFound; }

KeychainAttributes keyAttributes(std::string_view tag, std::optional<std::string> applicationLabel,
                                 std::optional<std::string> accessGroup) {
  return {.itemClass = platform::KeychainClass::key,
          .applicationTag = std::string{tag},
          .applicationLabel = std::move(applicationLabel),
          .accessGroup = std::move(accessGroup)};
}

OSStatus addKey(std::string_view tag, const std::string& label, const platform::PrivateKey& key,
                KeychainAccessibility accessibility) {
  return platform::keychain()->add(
      {keyAttributes(tag, label + kPrivateSuffix, settings().accessGroup.load()), accessibility, key.representation()});
}

void removeKey(std::string_view tag, const std::string& applicationLabel, std::string_view keyClass) {
  logDebug(Category::security, "Removing a key of class: {}", keyClass);
  const OSStatus status =
      platform::keychain()->remove(keyAttributes(tag, applicationLabel, settings().accessGroup.load()));
  if (!isSuccessOrAbsence(status)) {
    logDebug(Category::security, "Could not remove the key. {}", errorMessage(status));
  }
}

platform::PublicKey publicKeyOf(const platform::PrivateKey& privateKey) {
  logDebug(Category::security, "Getting the public key");
  platform::PublicKey publicKey = privateKey.publicKey();
  logDebug(Category::security, "Public key: {}", der(publicKey));
  return publicKey;
}

platform::PrivateKey createPrivateKey(const SecretBytes& representation) {
  try {
    return platform::PrivateKey{representation.view()};
  } catch (const std::runtime_error& error) {
    logError(Category::security, "Failed to create private key: {}", error.what());
    throw KRError{KRError::unsupportedKeyVersion};
  }
}

/// The lock is held across the keychain calls: a pair that was cached again just after its removal would go on to
/// protect keys that no later launch could open. What is logged under it is written once it is released.
struct LocalKeyPairCache {
  std::recursive_mutex mutex;
  std::optional<KeyPair> pair;
};

LocalKeyPairCache& localCache() {
  static Immortal<LocalKeyPairCache> cache;
  return *cache;
}

// Made and registered at load, before any thread can fork: a child forked while another thread made them would wait
// for that thread for ever at its own first use. A thread of the parent may hold the lock across a keychain call, which
// may wait for another process, so a fork does not wait for it: the child starts with a lock of its own. The pair is
// changed only once the keychain has answered.
[[maybe_unused]] const int renewedInAChild =
    (localCache(), registerForkHandlers(nullptr, nullptr, [] { std::construct_at(&localCache().mutex); }));

KeyPair localKeyPair() {
  LocalKeyPairCache& cache = localCache();
  const DeferredLog deferred;
  const std::scoped_lock lock{cache.mutex};
  if (!cache.pair) {
    cache.pair = KeysManager::local.retrieveKeyPair(kLocalLabel, std::nullopt);
  }
  return *cache.pair;
}

/// Any other failure may pass, and a new pair would then have cut every stored user off from their keys.
bool isLocalKeyPairMissing() {
  try {
    localKeyPair();
    return false;
  } catch (const KeychainError& error) {
    return error.status() == OSStatus::itemNotFound;
  }
}

}  // namespace

constinit const KeysManager KeysManager::users{"org.qorvex.sdk.v5.users"};
constinit const KeysManager KeysManager::autosign{"org.qorvex.sdk.v5.autosign"};
constinit const KeysManager KeysManager::local{"org.qorvex.sdk.v5.local"};
constinit const KeysManager KeysManager::kyc{"org.krsdk.v5.kyc"};

KeyPair KeysManager::generateKeyPair(const std::string& label) const {
  logDebug(Category::security, "Generating a keypair. Label: {}. Key Type: {}", label, kKeyType);
  const auto key = platform::PrivateKey::generate();
  const OSStatus status = addKey(applicationTag_, label, key, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
  if (status != OSStatus::success) {
    fail("Could not generate the keypair. ", status);
  }
  return {key.publicKey(), key};
}

KeyPair KeysManager::retrieveKeyPair(const std::string& label, const std::optional<std::string>& accessGroup) const {
  logDebug(Category::security, "Retrieving the keypair with label: {}", label);
  const platform::PrivateKey key = getPrivateKey(label, accessGroup);
  return {publicKeyOf(key), key};
}

std::optional<KeyPair> KeysManager::findKeyPair(const std::string& label,
                                                const std::optional<std::string>& accessGroup) const {
  try {
    return retrieveKeyPair(label, accessGroup);
  } catch (const KRError&) {
    return std::nullopt;
  }
}

platform::PrivateKey KeysManager::getPrivateKey(const std::string& label,
                                                const std::optional<std::string>& accessGroup) const {
  constexpr std::string_view kFailure = "Could not retrieve the key from the keychain. ";
  logDebug(Category::security, "Getting the private key");
  const auto found = platform::keychain()->find(keyAttributes(applicationTag_, label + kPrivateSuffix, accessGroup));
  if (found.status != OSStatus::success) {
    fail(kFailure, found.status);
  }
  try {
    return platform::PrivateKey{found.item.value.view()};
  } catch (const std::runtime_error&) {
    fail(kFailure, OSStatus::damagedStore);
  }
}

void KeysManager::importPrivateKey(const SecretBytes& key, const std::string& label) const {
  logDebug(Category::security, "Importing private key for {}", label);
  const platform::PrivateKey privateKey = createPrivateKey(key);
  removeKeyPair(label);
  const OSStatus status = addKey(applicationTag_, label, privateKey, KeychainAccessibility::whenUnlocked);
  if (status == OSStatus::duplicateItem) {
    logDebug(Category::security, "Key already exists in the Keychain");
  } else if (status == OSStatus::success) {
    logDebug(Category::security, "Private key imported successfully");
  } else {
    fail("Failed to import key: ", status);
  }
}

void KeysManager::markPending(const std::string& label) const {
  const OSStatus status =
      platform::keychain()->add({keyAttributes(applicationTag_, label + kPendingSuffix, settings().accessGroup.load()),
                                 KeychainAccessibility::afterFirstUnlockThisDeviceOnly,
                                 {}});
  if (status != OSStatus::success && status != OSStatus::duplicateItem) {
    fail("Could not mark the keypair. ", status);
  }
}

void KeysManager::settle(const std::string& label) const {
  platform::keychain()->remove(keyAttributes(applicationTag_, label + kPendingSuffix, std::nullopt));
}

bool KeysManager::isPending(const std::string& label) const {
  // A mark that cannot be read counts, so that the pair is registered again rather than taken for registered.
  const auto status =
      platform::keychain()->find(keyAttributes(applicationTag_, label + kPendingSuffix, std::nullopt)).status;
  return status != OSStatus::itemNotFound;
}

void KeysManager::removeKeyPair(const std::string& label) const {
  logDebug(Category::security, "Removing a keypair with label: {}", label);
  removeKey(applicationTag_, label + kPrivateSuffix, "Private key");
  removeKey(applicationTag_, label + kPublicSuffix, "Public key");
  settle(label);
}

void KeysManager::updateAccessGroup(const std::string& accessGroup) const {
  const OSStatus status = platform::keychain()->update(keyAttributes(applicationTag_, std::nullopt, std::nullopt),
                                                       {.accessGroup = accessGroup});
  if (isSuccessOrAbsence(status)) {
    logError(Category::security, "Access group for {} has been successfully updated.", applicationTag_);
  } else {
    logError(Category::security, "Could not update the keypair's access group. {}", errorMessage(status));
  }
}

void KeysManager::checkLocalKeyPair() {
  logDebug(Category::security, "Checking the local keypair");
  LocalKeyPairCache& cache = localCache();
  const DeferredLog deferred;
  const std::scoped_lock lock{cache.mutex};
  try {
    if (isLocalKeyPairMissing()) {
      cache.pair = local.generateKeyPair(kLocalLabel);
    }
  } catch (const KRError&) {
    // It has been logged. If another process was faster, the first use will retrieve that pair.
  }
}

void KeysManager::removeLocalKeyPair() {
  LocalKeyPairCache& cache = localCache();
  const DeferredLog deferred;
  const std::scoped_lock lock{cache.mutex};
  local.removeKeyPair(kLocalLabel);
  cache.pair.reset();
}

Bytes KeysManager::encryptLocally(ByteView data) { return eciesEncrypt(data, localKeyPair().publicKey); }

SecretBytes KeysManager::decryptLocally(ByteView data) { return eciesDecrypt(data, localKeyPair().privateKey); }

}  // namespace krsdk
