#include "sdk/events/event_reports.h"

#include <krsdk/push_address.h>

#include "sdk/errors/key_refusal.h"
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

void reportKeyDeleted(const InteractionContext& context, const KRUser& user, const SecretBytes& authKey) {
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

}  // namespace

void UserDeletionEventInteraction::perform(const InteractionContext& context) const {
  std::vector<Entry> entries{{user, authKey}};
  entries.insert(entries.end(), olderEntries.begin(), olderEntries.end());
  for (std::size_t at = 0;; ++at) {
    try {
      return reportKeyDeleted(context, entries[at].user, entries[at].authKey);
    } catch (const KRServerError& error) {
      if (!refusesTheKey(error) || at + 1 == entries.size()) {
        throw;
      }
    }
  }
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
