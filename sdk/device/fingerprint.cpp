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

Keychain::Address fingerprintItem() {
  return {.account = kFingerprintAccount, .accessGroup = settings().accessGroup.load()};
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

}  // namespace

std::string deviceFingerprint() { return cachedFingerprint().load(); }

void loadDeviceFingerprint(bool createIfMissing) {
  if (const auto stored = Keychain::retrieve(fingerprintItem())) {
    logDebug(Category::common, "The device's fingerprint: {}", *stored);
    cachedFingerprint().store(*stored);
  } else if (createIfMissing) {
    createFingerprint();
  }
}

void storeDeviceFingerprint(const std::string& fingerprint) {
  Keychain::remove({.account = kFingerprintAccount});
  keepFingerprint(fingerprint);
}

void forgetDeviceFingerprint() { cachedFingerprint().store({}); }

}  // namespace krsdk
