#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <krsdk/export.h>

namespace krsdk::platform {

enum class UserInterfaceIdiom { unspecified = -1, phone = 0, pad = 1, tv = 2, carPlay = 3, mac = 5 };

struct DeviceIdentity {
  std::string modelIdentifier;  ///< The hardware's code; part of the device fingerprint.
  std::string model;            ///< The kind of device.
  std::string name;
  std::string systemVersion;
  UserInterfaceIdiom idiom = UserInterfaceIdiom::unspecified;
  std::int64_t physicalMemory = 0;  ///< In bytes.
};

struct RegionalSettings {
  std::string timeZone;
  std::string locale;
  std::vector<std::string> preferredLanguages;
  std::vector<std::string> availableLocales;
};

struct Screen {
  double width = 0;  ///< In points.
  double height = 0;
  double nativeScale = 0;
};

struct Fonts {
  std::string systemFontName;
  std::map<std::string, std::vector<std::string>> namesByFamily;
  double smallSystemFontSize = 0;
  double labelFontSize = 0;
  double buttonFontSize = 0;
  double systemFontSize = 0;
};

struct SimCarrier {
  std::optional<std::string> carrierName;
  std::optional<std::string> mobileCountryCode;
  std::optional<std::string> isoCountryCode;
};

enum class LocationAuthorization { notDetermined, restricted, denied, authorizedAlways, authorizedWhenInUse };

struct LocationFix {
  double latitude = 0;
  double longitude = 0;
  double horizontalAccuracy = 0;  ///< In metres; negative for an invalid fix.
};

/// Call either from any thread, also from inside `startUpdatingLocation`.
struct LocationDelegate {
  std::function<void(const std::vector<LocationFix>& newestLast)> didUpdateLocations;
  std::function<void(const std::string& description)> didFailWithError;
};

/// What the SDK tells a server about the device, for users whose options ask for it. Override what the host knows
/// better: the defaults read what Linux has, and answer "nothing available" for the rest.
class KRSDK_API DeviceSource {
 public:
  virtual ~DeviceSource() = default;

  virtual DeviceIdentity identity() const;
  /// An upper-case UUID. By default a random one, kept for this installation.
  virtual std::optional<std::string> identifierForVendor() const;
  /// Asked once. By default, whether the process runs as root.
  virtual bool isCompromised() const;
  virtual RegionalSettings regionalSettings() const;
  virtual Screen screen() const { return {}; }
  virtual Fonts fonts() const { return {}; }
  virtual std::vector<SimCarrier> simCarriers() const { return {}; }

  /// The interface whose address is reported as the local one.
  virtual std::string networkInterfaceName() const { return "en0"; }
  virtual std::optional<std::string> currentSSID() const { return std::nullopt; }
  /// Asked on the main queue, after start-up.
  virtual std::string userAgent() const { return {}; }

  /// `denied` also when location services are off. The SDK never asks the user for permission.
  virtual LocationAuthorization locationAuthorization() const { return LocationAuthorization::notDetermined; }
  virtual void startUpdatingLocation(const LocationDelegate& delegate) { delegate.didUpdateLocations({}); }
  virtual void stopUpdatingLocation() {}
};

/// A null pointer brings the default back.
KRSDK_API void use(std::shared_ptr<DeviceSource> service);

}  // namespace krsdk::platform
