#include "sdk/device/device_state.h"

#include "platform/base/atomic.h"
#include "platform/base/immortal.h"
#include "platform/services.h"
#include "platform/text.h"
#include "sdk/device/fingerprint.h"
#include "sdk/device/location_manager.h"

namespace krsdk {
namespace {

Atomic<std::string>& cachedUserAgent() {
  static Immortal<Atomic<std::string>> text;
  return *text;
}

}  // namespace

std::string webViewUserAgent() { return cachedUserAgent().load(); }
void loadUserAgent() { cachedUserAgent().store(repairUTF8(platform::device()->userAgent())); }

bool isDeviceCompromised() {
  static const bool compromised = platform::device()->isCompromised();
  return compromised;
}

void resetDeviceState() {
  cachedUserAgent().store({});
  LocationManager::shared().reset();
  forgetDeviceFingerprint();
}

}  // namespace krsdk
