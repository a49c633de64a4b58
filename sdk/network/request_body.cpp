#include "sdk/network/request_body.h"

#include <cmath>

#include <krsdk/error.h>

#include "platform/numbers.h"
#include "sdk/device/device_info.h"
#include "sdk/device/fingerprint.h"
#include "sdk/device/location_manager.h"
#include "sdk/events/event.h"
#include "sdk/events/session_manager.h"
#include "sdk/logging/log.h"
#include "sdk/time/time_manager.h"

namespace krsdk {
namespace {

constexpr Version kWithLegacyEvent{.min = 1, .max = 2};
constexpr Version kWithTimeInterval{.min = 4};
constexpr Version kWithKeyIndexAndFingerprint{.min = 5};
constexpr Version kWithCurrentDeviceInfo{.min = 7};

void addExtraParameters(Json::Object& body, const ExtraParameters& parameters) {
  for (const auto& [key, value] : parameters.encodedParameters()) {
    if (!body.find(key)) {
      body.set(key, value);
    }
  }
}

DeviceInfo collectDeviceInfo(KRUserOptions options, std::int64_t version) {
  if (!options.isCollectDeviceInfo()) {
    return {};
  }
  logDebug(Category::events, "Adding device's information");
  return kWithCurrentDeviceInfo.contains(version) ? DeviceInfo::collect()
                                                  : DeviceInfo::collectLegacy(options.isCollectSimInfo());
}

/// A legacy server looks for both inside the envelope's parameters.
void addLegacyEvent(Json::Object& body, const Event& event, const DeviceInfo& deviceInfo) {
  const Json* member = body.find("request");
  if (const auto* own = member ? member->getIf<Json::Object>() : nullptr) {
    Json::Object parameters = *own;
    parameters.set("event", toJson(LegacyEvent{event}));
    parameters.set("device_info", toJson(deviceInfo));
    body.set("request", std::move(parameters));
  }
}

void addEventData(Json::Object& body, KRUserOptions options, std::int64_t version) {
  DeviceInfo deviceInfo = collectDeviceInfo(options, version);
  Event event = SessionManager::shared().newEvent();
  if (options.isCollectLocation()) {
    deviceInfo.location = LocationManager::shared().currentLocation();
  }
  if (kWithLegacyEvent.contains(version)) {
    addLegacyEvent(body, event, deviceInfo);
  } else {
    event.deviceInfo = std::move(deviceInfo);
    body.set("event", toJson(event));
  }
}

/// The step comes from a key document, which may say zero.
std::int64_t timeInterval(const KRUser& user) {
  if (const auto interval = exactInteger(std::floor(TimeManager::discreteTimeInterval(user.authorizationCodeTSI)))) {
    return *interval;
  }
  throw KRError{KRError::internalError};
}

}  // namespace

Json::Object ownMembers(const Request& request) {
  const auto* members = request.body.getIf<Json::Object>();
  return members ? *members : Json::Object{};
}

Json::Object assembleBody(const Request& request) {
  Json::Object body = ownMembers(request);
  if (request.extraParameters) {
    addExtraParameters(body, *request.extraParameters);
  }
  if (request.user && request.user->options.isCollectEvents()) {
    addEventData(body, request.user->options, request.version);
  }
  return body;
}

void addUserParameters(Json::Object& body, const KRUser& user, std::int64_t version) {
  if (kWithKeyIndexAndFingerprint.contains(version)) {
    body.erase("key_index");
    if (user.keyIndex) {
      body.set("key_index", *user.keyIndex);
    }
    if (user.options.isWithFingerprint()) {
      body.set("device_fingerprint", deviceFingerprint());
    }
  }
  if (kWithTimeInterval.contains(version)) {
    body.set("time_interval", timeInterval(user));
  }
}

}  // namespace krsdk
