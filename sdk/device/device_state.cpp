#include "sdk/device/device_state.h"

#include "platform/base/atomic.h"
#include "platform/base/immortal.h"
#include "platform/base/made_once.h"
#include "platform/services.h"
#include "platform/text.h"
#include "sdk/device/fingerprint.h"
#include "sdk/device/location_manager.h"

namespace krsdk {
namespace {

struct UserAgent {
  /// Counts the resets, so that a reading that began before one stores nothing after it.
  std::uint64_t resets = 0;
  std::string text;
};

Atomic<UserAgent>& cachedUserAgent() {
  static Immortal<Atomic<UserAgent>> agent;
  return *agent;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (cachedUserAgent(), true);

}  // namespace

std::string webViewUserAgent() { return cachedUserAgent().load().text; }

std::function<void()> userAgentLoader() {
  return [resets = cachedUserAgent().load().resets] {
    std::string text = repairUTF8(platform::device()->userAgent());
    cachedUserAgent().update([&](UserAgent& agent) {
      if (agent.resets == resets) {
        agent.text = std::move(text);
      }
    });
  };
}

bool isDeviceCompromised() {
  static constinit MadeOnce<bool> compromised;
  return compromised.get([] { return platform::device()->isCompromised(); });
}

void resetDeviceState() {
  cachedUserAgent().update([](UserAgent& agent) { agent = {agent.resets + 1, {}}; });
  LocationManager::shared().reset();
  forgetDeviceFingerprint();
}

}  // namespace krsdk
