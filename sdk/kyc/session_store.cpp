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

/// The stored list as it is. An entry that this version cannot read, such as one with a medium that a later version
/// knows, is skipped by readers and written back as it came.
struct StoredList {
  struct Entry {
    Json stored;
    std::optional<KYCSession> session;
  };
  std::vector<Entry> entries;

  Sessions sessions() const {
    Sessions readable;
    for (const Entry& entry : entries) {
      if (entry.session) {
        readable.push_back(*entry.session);
      }
    }
    return readable;
  }

  /// The readable entries take the places of the old ones in turn, and those left over go at the end.
  Json merged(const Sessions& sessions) const {
    Json::Array merged;
    auto next = sessions.begin();
    for (const Entry& entry : entries) {
      if (!entry.session) {
        merged.push_back(entry.stored);
      } else if (next != sessions.end()) {
        merged.push_back(toJson(*next++));
      }
    }
    for (; next != sessions.end(); ++next) {
      merged.push_back(toJson(*next));
    }
    return merged;
  }
};

std::optional<KYCSession> readableSession(const Json& entry) {
  try {
    return decodeJson<KYCSession>(entry);
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

/// Throws if the defaults cannot be read, so that a passing fault is never written back as an empty list. A value that
/// is not a list is no list of sessions, and the next change replaces it.
StoredList readSessions() {
  const auto text = platform::appDefaults()->value(kDefaultsKey);
  StoredList list;
  try {
    for (Json& entry : text ? decodeJson<Json::Array>(Json::parse(*text)) : Json::Array{}) {
      auto session = readableSession(entry);
      list.entries.push_back({std::move(entry), std::move(session)});
    }
  } catch (const DecodingError&) {
    list.entries.clear();
  }
  return list;
}

/// `change` says whether it has changed the list. The lock is a file, because app extensions share the list.
void changeSessions(const std::function<bool(Sessions&)>& change) {
  try {
    const FileLock lock{platform::documentsDirectory() / "sessions.lock"};
    const StoredList stored = readSessions();
    if (Sessions sessions = stored.sessions(); change(sessions)) {
      platform::appDefaults()->setValue(kDefaultsKey, stored.merged(sessions).dump());
    }
  } catch (const std::exception&) {
    // Requests work on the session that they are given, stored or not.
  }
}

}  // namespace

Sessions loadSessions() {
  try {
    return readSessions().sessions();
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
