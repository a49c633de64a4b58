#pragma once

#include <map>
#include <optional>
#include <string>

#include <krsdk/json.h>

#include "platform/json_coding.h"
#include "sdk/device/device_info.h"

namespace krsdk {

/// The record that travels with every request of a user who collects events.
struct Event {
  std::string eventID;
  std::string sessionID;
  /// Milliseconds since 1970 by the device's own clock.
  std::int64_t deviceTime = 0;
  std::optional<DeviceInfo> deviceInfo;
};

/// The same record for a legacy server, which takes the device data beside it.
struct LegacyEvent {
  explicit LegacyEvent(const Event& event)
      : eventID{event.eventID}, sessionID{event.sessionID}, deviceTime{event.deviceTime} {}

  std::string eventID;
  std::string sessionID;
  std::int64_t deviceTime;
};

Json toJson(const Event& event);
Json toJson(const LegacyEvent& legacy);

/// The kind of an explicit report, sent as its text.
struct EventType {
  std::string rawValue;

  static EventType keyDeleted() { return {"key_deleted"}; }
  static EventType passwordChanged() { return {"password_changed"}; }
  static EventType passwordIncorrect() { return {"password_incorrect"}; }
  static EventType passwordCorrect() { return {"password_correct"}; }
};

/// Names one piece of further information in a report, and is its key in the body.
struct UserInfoKey {
  std::string rawValue;

  /// Holds a `PushAddress`.
  static UserInfoKey pushAddress() { return {"push_address"}; }

  bool operator==(const UserInfoKey&) const = default;
  friend bool operator<(const UserInfoKey& a, const UserInfoKey& b) { return a.rawValue < b.rawValue; }
};

/// The body of an explicit report: its kind and whatever else it tells, side by side in one object.
struct EventBody {
  std::optional<EventType> eventType;
  /// No key is "event_type", which would take the kind's place.
  std::map<UserInfoKey, Json> userInfo;
};

Json toJson(const EventType& type);
Json toJson(const UserInfoKey& key);
UserInfoKey fromJson(const JsonDecoder& json, As<UserInfoKey>);
Json toJson(const EventBody& body);

}  // namespace krsdk
