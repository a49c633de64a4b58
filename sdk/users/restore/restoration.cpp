#include "sdk/users/restore/restoration.h"

#include <krsdk/users_manager.h>

#include "sdk/logging/log.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"
#include "sdk/users/activation.h"
#include "sdk/users/renewal/renew_request.h"

namespace krsdk {

KRUser RestoreInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::backups, "Restoring user from template");
  const Request request{
      .endpoint = {HTTPMethod::post, context.baseURL, {"remote", systemID, "users", userID, "update"}},
      .version = context.version,
      .body = extAuthTemplate.encode()};
  const auto updated = decodeResponse<RenewUpdatedKey>(request.send(Logging::sensitive));
  KRUser user = KRUsersManager::importUser(updated.keyJSON.text());
  if (!user.isActivated()) {
    // The template was the proof. So the code is no secret, and the server is asked whatever the user's options are.
    ActivationInteractor{user, SecretBytes{user.userID}}.perform(context);
  }
  return user;
}

}  // namespace krsdk
