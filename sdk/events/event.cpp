#include "sdk/events/event.h"

namespace krsdk {

Json toJson(const Event& event) {
  return JsonEncoder{}
      .add("device_event_id", event.eventID)
      .add("session_id", event.sessionID)
      .add("device_time", event.deviceTime)
      .add("device_info", event.deviceInfo);
}

Json toJson(const LegacyEvent& legacy) {
  return JsonEncoder{}
      .add("eventID", legacy.eventID)
      .add("sessionID", legacy.sessionID)
      .add("device_time", legacy.deviceTime);
}

Json toJson(const EventType& type) { return type.rawValue; }
Json toJson(const UserInfoKey& key) { return key.rawValue; }
UserInfoKey fromJson(const JsonDecoder& json, As<UserInfoKey>) { return {json.as<std::string>()}; }

Json toJson(const EventBody& body) {
  JsonEncoder json;
  json.add("event_type", body.eventType);
  for (const auto& [key, value] : body.userInfo) {
    json.add(key.rawValue, value);
  }
  return json;
}

}  // namespace krsdk
