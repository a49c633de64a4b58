#pragma once

#include <condition_variable>
#include <list>

#include <krsdk/date.h>
#include <krsdk/device_source.h>

#include "platform/base/fork_safe_mutex.h"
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
  LocationManager();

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

  /// Held briefly, and let go while a caller waits for a fix, so that a forked child can take it afresh.
  ForkSafeMutex mutex_;
  /// Of any kind, to wait with the lock above. Its own lock is held by a waiting thread between the letting go and the
  /// taking of `mutex_`, where no fork waits for it, so a forked child has it anew.
  std::condition_variable_any resumed_;
  std::optional<Location> latestDeterminedLocation_;
  Date lastLocationUpdate_;
  std::list<LocationSubscription> subscriptions_;
};

}  // namespace krsdk
