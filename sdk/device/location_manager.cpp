#include "sdk/device/location_manager.h"

#include "platform/base/background.h"
#include "platform/base/immortal.h"
#include "platform/base/ownership.h"
#include "platform/services.h"
#include "platform/text.h"
#include "sdk/common/settings.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

using platform::LocationAuthorization;

constexpr std::chrono::seconds kFixTimeout{5};

bool isAuthorized(const platform::DeviceSource& source) {
  const LocationAuthorization status = source.locationAuthorization();
  return status == LocationAuthorization::authorizedAlways ||
         (status == LocationAuthorization::authorizedWhenInUse && !platform::app()->isAppExtension());
}

}  // namespace

Json toJson(const Location& location) {
  return Json::Object{
      {"latitude", location.latitude}, {"longitude", location.longitude}, {"accuracy", location.accuracy}};
}

Location fromJson(const JsonDecoder& json, As<Location>) {
  return {json.required<std::string>("latitude"), json.required<std::string>("longitude"),
          json.required<std::string>("accuracy")};
}

LocationManager::LocationManager() {
  [[maybe_unused]] static const int renewingInChild =
      registerForkHandlers(nullptr, nullptr, [] { std::construct_at(&shared().resumed_); });
}

LocationManager& LocationManager::shared() {
  static Immortal<LocationManager> manager;
  return *manager;
}

namespace {

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (LocationManager::shared(), true);

}  // namespace

Location LocationManager::currentLocation() {
  logDebug(Category::events, "Requested current location");
  const auto source = platform::device();
  if (!isAuthorized(*source)) {
    logDebug(Category::events, "Couldn't get location: not authorized");
    return {};
  }
  if (const auto location = recentLocation()) {
    logDebug(Category::events, "Taking cached location");
    return *location;
  }
  return requestLocation(*source);
}

void LocationManager::reset() {
  const std::scoped_lock lock{mutex_};
  latestDeterminedLocation_.reset();
}

std::optional<Location> LocationManager::recentLocation() {
  const Date now = platform::deviceTime();
  const std::scoped_lock lock{mutex_};
  const double age = std::chrono::abs(now - lastLocationUpdate_).count();
  return age < settings().locationUpdatesFrequency ? latestDeterminedLocation_ : std::nullopt;
}

Location LocationManager::requestLocation(platform::DeviceSource& source) {
  logDebug(Category::events, "Awaiting location update");

  // Subscribed before updates start, because a fix may come at once.
  std::unique_lock lock{mutex_};
  const auto subscription = subscriptions_.emplace(subscriptions_.end());
  lock.unlock();
  const ScopeExit unsubscribe{[&] {
    const std::scoped_lock guard{mutex_};
    subscriptions_.erase(subscription);
  }};
  source.startUpdatingLocation({[this](const auto& fixes) { didUpdateLocations(fixes); },
                                [this](const auto& description) { didFailWithError(description); }});

  lock.lock();
  resumed_.wait_for(lock, currentCancellation(), kFixTimeout, [&] { return subscription->has_value(); });
  const LocationSubscription answer = *subscription;
  lock.unlock();
  if (!answer) {
    logDebug(Category::events, "Could not await location update by timeout");
  }
  return answer.value_or(Location{});
}

void LocationManager::didUpdateLocations(const std::vector<platform::LocationFix>& fixes) {
  platform::device()->stopUpdatingLocation();
  logDebug(Category::events, "Location is updated");
  Location location;
  if (!fixes.empty()) {
    const platform::LocationFix& fix = fixes.back();
    location = {doubleText(fix.latitude), doubleText(fix.longitude), doubleText(fix.horizontalAccuracy)};
  }
  const Date now = platform::deviceTime();

  const std::scoped_lock lock{mutex_};
  latestDeterminedLocation_ = location;
  lastLocationUpdate_ = now;
  resumeSubscriptions(location);
}

void LocationManager::didFailWithError(const std::string& description) {
  platform::device()->stopUpdatingLocation();
  logError(Category::events, "Location manager did fail with error: {}", description);
  const std::scoped_lock lock{mutex_};
  resumeSubscriptions({});
}

void LocationManager::resumeSubscriptions(const Location& location) {
  for (LocationSubscription& subscription : subscriptions_) {
    subscription = subscription.value_or(location);
  }
  resumed_.notify_all();
}

}  // namespace krsdk
