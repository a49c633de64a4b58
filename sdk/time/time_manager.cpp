#include "sdk/time/time_manager.h"

#include "platform/base/immortal.h"
#include "platform/services.h"
#include "platform/sntp_client.h"
#include "platform/text.h"
#include "sdk/common/settings.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

constexpr int kSamples = 4;

/// Network time is after this code was built, and before the end of the longest life that a build may have. That is
/// far longer than an app keeps one, so that no honest server is refused, and still short of the years that a forged
/// answer can name: one of 2100 would make every code wrong until the next reset.
constexpr Date kBuilt = dateSince1970(KRSDK_SOURCE_TIME);
constexpr std::chrono::years kLongestLife{20};

platform::SntpClient& timeClient() {
  static Immortal<platform::SntpClient> client{kBuilt, kBuilt + kLongestLife};
  return *client;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (timeClient(), true);

}  // namespace

void TimeManager::sync() {
  if (std::string server = settings().timeServer.load(); !server.empty()) {
    timeClient().sync(std::move(server), kSamples);
  }
}

Date TimeManager::now() {
  const auto networkTime = timeClient().now();
  return networkTime ? *networkTime : platform::deviceTime();
}

void TimeManager::reset() { timeClient().reset(); }

double TimeManager::discreteTimeInterval(double tsi) {
  logDebug(Category::common, "TSI {}", doubleText(tsi));
  const double seconds = timeIntervalSince1970(now());
  logDebug(Category::common, "Time Interval {}", doubleText(seconds));
  const double steps = seconds / tsi;
  logDebug(Category::common, "Discrete Time Interval {}", doubleText(steps));
  return steps;
}

}  // namespace krsdk
