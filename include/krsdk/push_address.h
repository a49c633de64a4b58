#pragma once

#include <optional>

#include <krsdk/json.h>

namespace krsdk {

/// The channel through which the server sends push notifications.
struct PushNotificationsService {
  /// The device type that the server records; any text is passed on as it is.
  std::string type;

  /// The platform's own push service.
  static PushNotificationsService apns() { return {"iOS"}; }
  /// The channel of an outside messaging provider.
  static PushNotificationsService edna() { return {"Edna"}; }
};

/// Where push notifications reach this device.
class KRSDK_API PushAddress {
 public:
  PushAddress(std::string deviceType, std::string deviceToken, std::optional<std::string> bundleID = std::nullopt)
      : deviceType_{std::move(deviceType)}, deviceToken_{std::move(deviceToken)}, bundleID_{std::move(bundleID)} {}

  /// Throws `DecodingError`.
  static PushAddress decode(const Json& json);
  Json encode() const;

 private:
  std::string deviceType_;
  std::string deviceToken_;
  std::optional<std::string> bundleID_;
};

}  // namespace krsdk
