#include "sdk/users/password/password_submission.h"

#include "platform/base/ownership.h"
#include "sdk/crypto/cryptor.h"
#include "sdk/events/event_reports.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/logging/log.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"
#include "sdk/storage/storage_manager.h"
#include "sdk/storage/user_work_lock.h"
#include "sdk/users/password/password_storing.h"
#include "sdk/users/password/pending_change.h"
#include "sdk/users/timed_proof.h"

namespace krsdk {
namespace {

struct SubmitPasswordBody {
  TimedProof authValue;
};

Json toJson(const SubmitPasswordBody& body) {
  return JsonEncoder{}.add("timestamp", body.authValue.timestamp).add("auth_value", body.authValue.value);
}

/// Makes a change to `password` once more if it was cut short.
void finishPendingChange(const InteractionContext& context, const KRUser& user, const SecretBytes& password) {
  const auto secret = openPendingChange(user, password);
  if (!secret) {
    return;
  }
  // Held for the change alone: only the server's word makes the user ready to sign.
  HandlesManager::shared().addHandle(*secret, HandleType::password, user);
  const ScopeExit dropSecret{[user] { HandlesManager::shared().removeHandle(HandleType::password, user); }};
  try {
    StoringInteractor{user, std::nullopt, password}.perform(context);
  } catch (const KRServerError& error) {
    // After a renewal the password may hold as it is.
    logError(Category::users, "Unable to finish the password change. {}", error.what());
  }
}

/// The caller's value may be older than a change that has been finished since, by this call or another, and then
/// carries a salt that the server no longer takes.
KRUser withStoredSalt(KRUser user) {
  if (const auto entity = StorageManager::fetchEntity(user)) {
    user.internal.credentialsSalt = entity->credentialsSalt;
  }
  return user;
}

/// The password that was just verified works, so there is no change to finish. A full disk must not keep the user
/// from signing; the next submission tries again.
void dropPendingChange(const KRUser& user) {
  try {
    StorageManager::setPendingChange(user, std::nullopt);
  } catch (const std::exception& error) {
    logError(Category::users, "{}", error.what());
  }
}

}  // namespace

void SubmitPasswordInteractor::perform(const InteractionContext& context) const {
  if (password.empty()) {
    throw KRError{KRError::invalidPassword};
  }
  const UserWorkLock passwordWork{user};
  finishPendingChange(context, user, password);
  const SubmitPasswordBody body{proveKnowledge(withStoredSalt(user), password)};
  const Request request = userRequest(context, user, {"key", "credentials", "auth"}, toJson(body));
  verifyCredential(decodeResponse<CredentialResponse>(request.send(Logging::sensitive)).credentialValue);
  HandlesManager::shared().addHandle(password, HandleType::originalPassword, user);
  dropPendingChange(user);
}

void SubmitPasswordInteractor::verifyCredential(const SecretBytes& secret) const {
  const KRUserEntity entity = StorageManager::fetchListedEntity(user, KRError::internalError);
  const SecretBytes encryptedKey = entity.unwrap(entity.keyHMAC);
  try {
    cryptorFor(user).decrypt(encryptedKey.view(), secret, asBytes(user.userID));
  } catch (const std::exception&) {
    reportEvent(WrongPasswordNotificationInteraction{user});
    throw KRError{KRError::invalidPassword};
  }
  StorageManager::resumePasswordChange(user, secret);
  HandlesManager::shared().addHandle(secret, HandleType::password, user);
  reportEvent(RightPasswordEventInteraction{user});
}

}  // namespace krsdk
