#pragma once

#include "sdk/device/app_info.h"
#include "sdk/device/location_manager.h"

namespace krsdk {

/// The device data that goes to a server for risk scoring. An absent part is left out of the JSON.
struct DeviceInfo {
  std::optional<Json> device;
  std::optional<AppInfo> app;
  std::optional<Json> sim;
  std::optional<Json> wifi;
  std::optional<Json> sensor;
  std::optional<Json> memory;
  std::optional<Location> location;  ///< Neither collection fills it.
  std::optional<Json> iOS;
  std::optional<std::string> osName;

  /// The form for servers above version 6.
  static DeviceInfo collect();
  /// The form for older servers and for identity verification.
  static DeviceInfo collectLegacy(bool includeSimInfo);
};

Json toJson(const DeviceInfo& info);

}  // namespace krsdk
