#pragma once

#include <krsdk/date.h>

namespace krsdk {

/// The SDK's clock: network time once it is known, the device's until then.
class TimeManager {
 public:
  /// Starts a synchronisation in the background and returns at once.
  static void sync();
  static Date now();
  /// Forgets network time, and abandons a synchronisation that is under way.
  static void reset();
  /// The current time in steps of `tsi` seconds, fraction kept. Not finite if `tsi` is zero.
  static double discreteTimeInterval(double tsi);
};

}  // namespace krsdk
