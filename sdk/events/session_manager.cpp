#include "sdk/events/session_manager.h"

#include <cmath>

#include "platform/base/immortal.h"
#include "platform/base/random.h"
#include "platform/numbers.h"
#include "platform/services.h"
#include "sdk/events/event.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

constexpr std::chrono::minutes kLongestPause{15};

std::int64_t millisecondsSince1970(Date date) {
  const std::chrono::duration<double, std::milli> elapsed = date.time_since_epoch();
  return exactInteger(std::round(elapsed.count())).value_or(0);
}

}  // namespace

SessionManager& SessionManager::shared() {
  static Immortal<SessionManager> manager;
  return *manager;
}

namespace {

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (SessionManager::shared(), true);

}  // namespace

Session SessionManager::refreshSession() {
  const Date now = platform::deviceTime();
  Session session = currentSession_.update([&](std::optional<Session>& current) {
    const bool continues = current && now - current->lastEventDate <= kLongestPause;
    current = Session{continues ? current->sessionID : makeUUID(), now};
    return *current;
  });
  logDebug(Category::events, "Using the session with ID: {}", session.sessionID);
  return session;
}

Event SessionManager::newEvent() {
  const Session session = refreshSession();
  return {.eventID = makeUUID(),
          .sessionID = session.sessionID,
          .deviceTime = millisecondsSince1970(session.lastEventDate)};
}

}  // namespace krsdk
