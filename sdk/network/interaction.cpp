#include "sdk/network/interaction.h"

#include "sdk/common/settings.h"
#include "sdk/logging/log.h"
#include "sdk/network/server_version.h"

namespace krsdk {

InteractionContext contextFor(const KRUser& user) {
  if (settings().fixedAPI && user.apiVersion) {
    logDebug(Category::network, "API version: {}", *user.apiVersion);
    return {user.interactionURL, *user.apiVersion};
  }
  return getServerVersion(user.systemID, user.interactionURL);
}

}  // namespace krsdk
