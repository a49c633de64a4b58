#include <krsdk/users_manager.h>

#include "sdk/common/public_call.h"
#include "sdk/common/twin.h"
#include "sdk/device/fingerprint.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/logging/log.h"
#include "sdk/storage/storage_manager.h"
#include "sdk/storage/user_presence.h"
#include "sdk/storage/user_removal.h"
#include "sdk/storage/user_work_lock.h"
#include "sdk/users/activation.h"
#include "sdk/users/certificate_status.h"
#include "sdk/users/import/user_importer.h"
#include "sdk/users/migration.h"
#include "sdk/users/password/password_storing.h"
#include "sdk/users/password/password_submission.h"
#include "sdk/users/registration.h"
#include "sdk/users/renewal/renewal.h"
#include "sdk/users/renewal/settlement.h"
#include "sdk/users/restore/templates.h"

namespace krsdk {
namespace {

void submitOffline(const SubmitPasswordInteractor& submission) {
  settleCutShortRenewal(submission.user);
  try {
    const ActingFor acting{submission.user};
    // As online: a change that ends between the check of the entry and the holding of the password would leave the
    // former password held, which no longer opens the keys.
    const UserWorkLock passwordWork{submission.user};
    submission.verifyCredential(submission.password);
  } catch (const std::exception& error) {
    logError(Category::users, "{}", error.what());
    throw KRError{KRError::invalidPassword};
  }
}

}  // namespace

std::vector<KRUser> KRUsersManager::users() { return publicCall(StorageManager::fetchUsers); }

std::string KRUsersManager::fingerprint() { return deviceFingerprint(); }

KRUser KRUsersManager::importUser(std::string_view source) {
  logDebug(Category::users, "Importing a user from string: {}", kWithheld);  // A key document is a secret.
  const auto type = detectSourceType(source);
  auto user = type ? makeUserImporter(*type)->importUser(source) : std::nullopt;
  if (!user) {
    throw KRError{KRError::invalidSource};
  }
  logDebug(Category::users, "The user is successfully imported from the {} source", description(*type));
  holdPlainKeys(*user);
  return std::move(*user);
}

Task<void> KRUsersManager::activate(KRUser user, std::string_view activationCode) {
  return startPublicTask([activation = ActivationInteractor{std::move(user), SecretBytes{activationCode}}] {
    logDebug(Category::users, "Activating the user {}", activation.user.userID);
    logSensitive(Category::users, "Activation code: {}", kWithheld);
    if (activation.user.options.hasOnlineCredentials()) {
      run(activation, activation.user);
    } else {
      settleCutShortRenewal(activation.user);
      const ActingFor acting{activation.user};
      activation.activateOffline();
    }
  });
}

Task<RegistrationResult> KRUsersManager::registerUser(KRUser user, std::optional<std::string> deviceToken,
                                                      PushNotificationsService pushNotificationsService) {
  return start(RegistrationInteraction{std::move(deviceToken), std::move(user), std::move(pushNotificationsService)});
}

Task<void> KRUsersManager::store(KRUser user, std::optional<std::string> name,
                                 std::optional<std::string_view> password) {
  return start(StoringInteractor{std::move(user), std::move(name), std::optional<SecretBytes>{password}});
}

Task<void> KRUsersManager::submit(std::string_view password, KRUser user) {
  return startPublicTask([submission = SubmitPasswordInteractor{std::move(user), SecretBytes{password}}] {
    logDebug(Category::users, "Submitting password");
    logSensitive(Category::users, "Password: {}", kWithheld);
    if (submission.user.options.hasOnlineCredentials()) {
      run(submission, submission.user);
    } else {
      submitOffline(submission);
    }
  });
}

Task<void> KRUsersManager::registerExtAuthTemplate(KRExtendedAuthTemplate extAuthTemplate, KRUser user) {
  return start(ExAuthTemplateRegistrationInteraction{std::move(extAuthTemplate), std::move(user)});
}

Task<KRUser> KRUsersManager::renew(KRUser user) { return start(RenewUserInteraction{std::move(user)}); }

Task<KRCertificateInfo> KRUsersManager::getCertificateInfo(KRUser user) {
  return start(GetCertificateInfoInteraction{std::move(user)});
}

void KRUsersManager::deleteUser(const KRUser& user) {
  publicCall([&] { removeUserAndReport(user); });
}

Task<KRUser> KRUsersManager::migrate(std::string_view record, std::string name, std::string_view password) {
  return startPublicTask([record = SecretBytes{record}, name = std::move(name), password = SecretBytes{password}] {
    return migrateUser(record, name, password);
  });
}

void KRUsersManager::migrate(std::string_view record, std::string name, std::string_view password,
                             TargetQueue targetQueue, Callback<KRUser> completion) {
  deliver(migrate(record, std::move(name), password), std::move(targetQueue), std::move(completion));
}

}  // namespace krsdk
