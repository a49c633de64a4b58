#pragma once

#include <condition_variable>
#include <list>
#include <mutex>

#include <krsdk/date.h>
#include <krsdk/device_source.h>

#include "platform/json_coding.h"

namespace krsdk {

/// Three numbers as texts; all empty when there is no fix.
struct Location {
  std::string latitude;
  std::string longitude;
  std::string accuracy;

  bool operator==(const Location&) const = default;
};

Json toJson(const Location& location);
/// All three are required, as texts.
Location fromJson(const JsonDecoder& json, As<Location>);

/// Answers where the device is now. It never waits for the main queue, so it can be asked from there.
class LocationManager {
 public:
  static LocationManager& shared();

  /// A recent fix, or a new one if that comes within five seconds; otherwise the empty location.
  Location currentLocation();
  /// Forgets the cached fix.
  void reset();

 private:
  /// Where one waiting caller receives its answer.
  using LocationSubscription = std::optional<Location>;

  std::optional<Location> recentLocation();
  Location requestLocation(platform::DeviceSource& source);
  void didUpdateLocations(const std::vector<platform::LocationFix>& fixes);
  void didFailWithError(const std::string& description);
  /// The caller holds the mutex.
  void resumeSubscriptions(const Location& location);

  std::mutex mutex_;
  std::condition_variable_any resumed_;
  std::optional<Location> latestDeterminedLocation_;
  Date lastLocationUpdate_;
  std::list<LocationSubscription> subscriptions_;
};

}  // namespace krsdk
