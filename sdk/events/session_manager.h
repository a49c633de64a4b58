#pragma once

#include <optional>
#include <string>

#include <krsdk/date.h>

#include "platform/base/atomic.h"

namespace krsdk {

struct Event;

/// One period of use.
struct Session {
  std::string sessionID;
  Date lastEventDate;
};

/// Groups events into sessions. A session ends after more than 15 minutes without an event, or with the process.
class SessionManager {
 public:
  static SessionManager& shared();

  /// Counts as an event: keeps the session alive, or begins a new one. Returns the session in use.
  Session refreshSession();

  /// A record of this moment, without device data.
  Event newEvent();

 private:
  Atomic<std::optional<Session>> currentSession_;
};

}  // namespace krsdk
