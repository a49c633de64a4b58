#include "sdk/events/event.h"

#include "platform/json_coding.h"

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
      .add("eventID", legacy.event.eventID)
      .add("sessionID", legacy.event.sessionID)
      .add("device_time", legacy.event.deviceTime);
}

}  // namespace krsdk
