#include "sdk/events/event_reports.h"

#include <krsdk/push_address.h>

#include "sdk/events/event.h"
#include "sdk/legacy/legacy_request.h"
#include "sdk/models/small_models.h"
#include "sdk/network/request.h"

namespace krsdk {
namespace {

Request eventRequest(const InteractionContext& context, const KRUser& user, const EventBody& event) {
  return userRequest(context, user, {"events"}, toJson(event));
}

void post(const InteractionContext& context, const KRUser& user, const EventBody& event) {
  eventRequest(context, user, event).send();
}

}  // namespace

void UserDeletionEventInteraction::perform(const InteractionContext& context) const {
  EventBody event{EventType::keyDeleted()};
  if (user.registeredDeviceToken) {
    // The service that the token was registered with is not stored.
    event.userInfo.emplace(UserInfoKey::pushAddress(),
                           PushAddress{PushNotificationsService::apns().type, *user.registeredDeviceToken}.encode());
  }
  Request request = eventRequest(context, user, event);
  request.removedUserAuthKey = authKey;
  request.send();
}

void ChangedPasswordEventInteraction::perform(const InteractionContext& context) const {
  post(context, user, {EventType::passwordChanged()});
}

void RightPasswordEventInteraction::perform(const InteractionContext& context) const {
  post(context, user, {EventType::passwordCorrect()});
}

void WrongPasswordNotificationInteraction::perform(const InteractionContext& context) const {
  if (context.isLegacy()) {
    const LegacyRequestParameters parameters{.systemID = user.systemID, .userID = user.userID};
    legacyRequest(context, user, LegacyRequestType::eventPasswordInvalid, parameters).send();
  } else {
    post(context, user, {EventType::passwordIncorrect()});
  }
}

}  // namespace krsdk
