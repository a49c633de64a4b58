#include <krsdk/facade.h>

#include "platform/services.h"
#include "sdk/common/housekeeping.h"
#include "sdk/common/keychain.h"
#include "sdk/common/public_call.h"
#include "sdk/common/settings.h"
#include "sdk/device/device_state.h"
#include "sdk/device/fingerprint.h"
#include "sdk/events/session_manager.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/logging/log.h"
#include "sdk/storage/core_data_manager.h"
#include "sdk/storage/user_removal.h"
#include "sdk/time/time_manager.h"
#include "sdk/users/qr/qr_payload.h"

namespace krsdk {
namespace {

/// Much of start-up calls services that the host may have replaced. One that throws must not keep the rest from
/// running.
template <typename Step>
void attempt(Step step) {
  try {
    step();
  } catch (const std::exception& error) {
    logError(Category::common, "{}", error.what());
  }
}

void logBuild() {
  const BuildInfo& build = KRSDK::buildInfo();
  logDebug(Category::common, "{} {} ({}) {}", build.productName, build.marketingVersion, build.buildNumber,
           build.commit);
  logDebug(Category::common, "Using resources bundle {}", KRSDK::resourcesBundle().native());
}

void loadStore(const std::filesystem::path& store) {
  excludeDatabaseFromBackup(store);
  excludeProviderFolderFromBackup();
  if (!store.empty()) {
    CoreDataManager::shared().loadPersistentStore(store);
  }
}

/// The keys of identity verification stay where they are: no extension takes part in it.
void moveKeychainItems(const std::string& accessGroup) {
  Keychain::setAccessGroup(accessGroup, kFingerprintAccount);
  for (const KeysManager* manager : {&KeysManager::local, &KeysManager::users, &KeysManager::autosign}) {
    manager->updateAccessGroup(accessGroup);
  }
}

/// An extension leaves this to its app, which may be running at the same time.
void prepareSharedData(const std::optional<std::string>& accessGroup) {
  attempt(isDeviceCompromised);
  clearCachesFolder();
  if (accessGroup) {
    attempt([&] { moveKeychainItems(*accessGroup); });
  }
  attempt(KeysManager::checkLocalKeyPair);
}

}  // namespace

void KRSDK::initialize(const std::optional<std::filesystem::path>& databaseURL,
                       const std::optional<std::string>& accessGroup) {
  const JudgedFolders judged;
  logBuild();
  reportRefusedFolders();
  loadStore(databaseURL ? *databaseURL : defaultDatabaseURL());
  attempt(TimeManager::sync);
  settings().accessGroup.store(accessGroup);
  attempt([] { SessionManager::shared().refreshSession(); });
  attempt([] { platform::app()->mainQueue()->async(userAgentLoader()); });
  HandlesManager::shared().observeApplicationState();

  const bool isMainApp = !platform::app()->isAppExtension();
  if (isMainApp) {
    prepareSharedData(accessGroup);
  }
  attempt([&] { loadDeviceFingerprint(isMainApp); });
}

void KRSDK::reset() {
  TimeManager::reset();
  settings().accessGroup.store(std::nullopt);
  HandlesManager::shared().reset();
  resetDeviceState();
}

void KRSDK::removeAllUsers() {
  publicCall([] {
    removeAllUsersAndReport();
    clearCachesFolder();
  });
}

bool KRSDK::checkRoot() { return isDeviceCompromised(); }

KRQRType KRSDK::analyze(std::string_view qrValue) { return qrTypeOfPayload(qrValue); }

void KRSDK::setHandlesBackgroundTimeout(double seconds) { HandlesManager::shared().setBackgroundTimeout(seconds); }

void KRSDK::setDefaultContainerPassword(std::string_view password) {
  settings().defaultContainerPassword.store(SecretBytes{password});
}

}  // namespace krsdk
