#pragma once

#include <optional>
#include <string>

#include <krsdk/json.h>

#include "sdk/device/device_info.h"

namespace krsdk {

/// The record that travels with every request of a user who collects events.
struct Event {
  std::string eventID;
  std::string sessionID;
  /// Milliseconds since 1970 by the device's own clock.
  std::int64_t deviceTime = 0;
  std::optional<DeviceInfo> deviceInfo;
};

/// The same record for a legacy server, which takes the device data beside it.
struct LegacyEvent {
  const Event& event;
};

Json toJson(const Event& event);
Json toJson(const LegacyEvent& legacy);

}  // namespace krsdk
