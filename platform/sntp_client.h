#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include <krsdk/date.h>

#include "platform/base/atomic.h"

namespace krsdk::platform {

/// Keeps network time by SNTP (RFC 4330). It must outlive the synchronisations that it starts.
class SntpClient {
 public:
  /// An answer that would put the time before `earliest`, a time that this code cannot be older than, or after
  /// `latest`, one that it cannot live to see, is refused as a malformed one is. Nothing authenticates an answer, and
  /// one that went back to 1968, or on to 2100, would stop every signature.
  SntpClient(Date earliest, Date latest) : earliest_{earliest}, latest_{latest} {}

  /// Asks `server`, "host" or "host:port", in the background. The time is known from the first good answer on.
  void sync(std::string server, int samples);
  /// Nothing until a server has answered. Setting the device's clock afterwards does not move it.
  std::optional<Date> now() const;
  /// Forgets the time and abandons a synchronisation that is under way.
  void reset();

 private:
  struct State {
    std::optional<Date> bootTime;  ///< When, by the network's clock, the device's uptime was zero.
    std::stop_source running;
  };

  void measure(const std::string& server, int samples);

  const Date earliest_;
  const Date latest_;
  Atomic<State> state_;
};

}  // namespace krsdk::platform
