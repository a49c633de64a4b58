#include "sdk/device/fingerprint.h"

#include "platform/base/immortal.h"
#include "platform/crypto/sha256.h"
#include "platform/services.h"
#include "sdk/common/keychain.h"
#include "sdk/common/settings.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

Atomic<std::string>& cachedFingerprint() {
  static Immortal<Atomic<std::string>> text;
  return *text;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (cachedFingerprint(), true);

/// Where an adopted fingerprint waits while the old items go, so that a kill at any step leaves the old one or the new.
constexpr const char* kReplacementAccount = "krsdkFingerprintReplacement";

Keychain::Address fingerprintItem() {
  return {.account = kFingerprintAccount, .accessGroup = settings().accessGroup.load()};
}

Keychain::Address replacementItem() {
  return {.account = kReplacementAccount, .accessGroup = settings().accessGroup.load()};
}

void keepFingerprint(const std::string& fingerprint) {
  Keychain::save(fingerprint, fingerprintItem(), /*thisDeviceOnly=*/true);
  cachedFingerprint().store(fingerprint);
}

void createFingerprint() {
  const auto source = platform::device();
  if (const auto vendor = source->identifierForVendor()) {
    const std::string identifier = *vendor + "/" + source->identity().modelIdentifier;
    logDebug(Category::common, "The device's identifier: {}", identifier);
    const std::string fingerprint = hexString(platform::sha256(asBytes(identifier)));
    logDebug(Category::common, "The device's fingerprint: {}", fingerprint);
    keepFingerprint(fingerprint);
  }
}

/// Every item of the account goes, whatever its access group, and then the new one is saved.
void replaceFingerprint(const std::string& fingerprint) {
  Keychain::remove({.account = kFingerprintAccount});
  keepFingerprint(fingerprint);
  Keychain::remove({.account = kReplacementAccount});
}

}  // namespace

std::string deviceFingerprint() { return cachedFingerprint().load(); }

void loadDeviceFingerprint(bool createIfMissing) {
  // An adoption that was cut short is finished: the old item may be gone already.
  if (const auto adopted = Keychain::retrieve({.account = kReplacementAccount})) {
    logDebug(Category::common, "The device's fingerprint: {}", *adopted);
    replaceFingerprint(*adopted);
  } else if (const auto stored = Keychain::retrieve(fingerprintItem())) {
    logDebug(Category::common, "The device's fingerprint: {}", *stored);
    cachedFingerprint().store(*stored);
  } else if (createIfMissing) {
    createFingerprint();
  }
}

void storeDeviceFingerprint(const std::string& fingerprint) {
  Keychain::save(fingerprint, replacementItem(), /*thisDeviceOnly=*/true);
  replaceFingerprint(fingerprint);
}

void forgetDeviceFingerprint() { cachedFingerprint().store({}); }

}  // namespace krsdk
