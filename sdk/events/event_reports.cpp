#include "sdk/events/event_reports.h"

#include <krsdk/push_address.h>

#include "sdk/legacy/legacy_request.h"
#include "sdk/models/small_models.h"
#include "sdk/network/request.h"

namespace krsdk {
namespace {

enum class EventType { keyDeleted, passwordChanged, passwordIncorrect, passwordCorrect };

constexpr RawValue<EventType> kEventTypes[] = {
    {EventType::keyDeleted, "key_deleted"},
    {EventType::passwordChanged, "password_changed"},
    {EventType::passwordIncorrect, "password_incorrect"},
    {EventType::passwordCorrect, "password_correct"},
};

struct EventBody {
  EventType eventType;
  std::optional<PushAddress> pushAddress;
};

void post(const InteractionContext& context, const KRUser& user, const EventBody& event) {
  const Json body =
      JsonEncoder{}.add("event_type", rawValueIn(kEventTypes, event.eventType)).add("push_address", event.pushAddress);
  userRequest(context, user, {"events"}, body).send();
}

}  // namespace

void UserDeletionEventInteraction::perform(const InteractionContext& context) const {
  EventBody event{EventType::keyDeleted};
  if (user.registeredDeviceToken) {
    // The service that the token was registered with is not stored.
    event.pushAddress.emplace(PushNotificationsService::apns().type, *user.registeredDeviceToken);
  }
  post(context, user, event);
}

void ChangedPasswordEventInteraction::perform(const InteractionContext& context) const {
  post(context, user, {EventType::passwordChanged});
}

void RightPasswordEventInteraction::perform(const InteractionContext& context) const {
  post(context, user, {EventType::passwordCorrect});
}

void WrongPasswordNotificationInteraction::perform(const InteractionContext& context) const {
  if (context.isLegacy()) {
    const LegacyRequestParameters parameters{.systemID = user.systemID, .userID = user.userID};
    legacyRequest(context, user, LegacyRequestType::eventPasswordInvalid, parameters).send();
  } else {
    post(context, user, {EventType::passwordIncorrect});
  }
}

}  // namespace krsdk
