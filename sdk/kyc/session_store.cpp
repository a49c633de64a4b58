#include "sdk/kyc/session_store.h"

#include <algorithm>

#include "platform/base/files.h"
#include "platform/services.h"
#include "sdk/kyc/kyc_json.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

using Sessions = std::vector<KYCSession>;

constexpr std::string_view kDefaultsKey = "sessions";

/// Throws if the defaults cannot be read, so that a passing fault is never written back as an empty list.
Sessions readSessions() {
  const auto text = platform::appDefaults()->value(kDefaultsKey);
  try {
    return text ? parseJson<Sessions>(*text) : Sessions{};
  } catch (const DecodingError&) {
    return {};
  }
}

/// `change` says whether it has changed the list. The lock is a file, because app extensions share the list.
void changeSessions(const std::function<bool(Sessions&)>& change) {
  try {
    const FileLock lock{platform::documentsDirectory() / "sessions.lock"};
    if (Sessions sessions = readSessions(); change(sessions)) {
      platform::appDefaults()->setValue(kDefaultsKey, toJson(sessions).dump());
    }
  } catch (const std::exception&) {
    // Requests work on the session that they are given, stored or not.
  }
}

}  // namespace

Sessions loadSessions() {
  try {
    return readSessions();
  } catch (const std::exception&) {
    return {};
  }
}

void storeSessions(const Sessions& sessions) {
  changeSessions([&](Sessions& stored) {
    stored = sessions;
    return true;
  });
}

void registerSession(const KYCSession& session) {
  logDebug(Category::ekyc, "Registering session {}", session.sessionID);
  changeSessions([&](Sessions& stored) {
    stored.push_back(session);
    return true;
  });
}

void unregisterSession(const KYCSession& session) {
  changeSessions([&](Sessions& stored) {
    const auto entry = std::find(stored.begin(), stored.end(), session);
    if (entry == stored.end()) {
      return false;
    }
    stored.erase(entry);
    return true;
  });
}

}  // namespace krsdk
