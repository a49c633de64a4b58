#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json_coding.h"

namespace krsdk {

/// The host app, as servers see it in the device data.
struct AppInfo {
  std::string appVersionName;
  std::int64_t appVersionCode = 0;
  std::string packageName;
  std::string appName;

  /// A missing version or name, or a build number that is no whole number, empties all three; the identifier stays.
  static AppInfo collect();

  bool operator==(const AppInfo&) const = default;
};

Json toJson(const AppInfo& app);
/// Every member is required.
AppInfo fromJson(const JsonDecoder& json, As<AppInfo>);

/// The host app's identifier, in UTF-8 whatever the host hands over; none when the app has none.
std::optional<std::string> bundleIdentifier();

}  // namespace krsdk
