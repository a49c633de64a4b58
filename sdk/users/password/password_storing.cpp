#include "sdk/users/password/password_storing.h"

#include "platform/base/background.h"
#include "platform/base/byte_order.h"
#include "sdk/crypto/cryptor.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/logging/log.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"
#include "sdk/storage/storage_manager.h"
#include "sdk/storage/user_work_lock.h"
#include "sdk/users/password/pending_change.h"
#include "sdk/users/timed_proof.h"

namespace krsdk {
namespace {

struct StoringPasswordSaltResponse {
  Bytes salt;
};

StoringPasswordSaltResponse fromJson(const JsonDecoder& json, As<StoringPasswordSaltResponse>) {
  return {json.required<Bytes>("salt")};
}

struct StoringPasswordBody {
  std::int64_t timestamp;
  SecretBytes checkValue;
  Bytes confirmCode;
};

Json toJson(const StoringPasswordBody& body) {
  return JsonEncoder{}
      .add("timestamp", body.timestamp)
      .add("check_value", base64String(body.checkValue.view()))
      .add("confirm_code", body.confirmCode);
}

SecretBytes currentHMACKey(const KRUser& user) {
  if (auto activated = HandlesManager::shared().findHandle(HandleType::kHMAC, user)) {
    return std::move(*activated);
  }
  return cryptorFor(user).hmacKey(user, HandlesManager::shared().getHandle(HandleType::password, user));
}

StoringPasswordBody makeBody(const KRUser& user, const SecretBytes& key, const SecretBytes& password, ByteView salt) {
  StoringPasswordBody body{.timestamp = currentTimestamp(), .checkValue = saltedHash(user, password, salt)};
  const SecretBytes message{concat(body.checkValue.view(), timestampBytes(body.timestamp))};
  body.confirmCode = cryptorFor(user).hmac(message.view(), key);
  return body;
}

/// Only a refusal proves that the server has kept the old password.
Bytes sendAsPendingChange(const Request& request, const KRUser& user, const KRUserEntity& entity,
                          const SecretBytes& password) {
  const SecretBytes secret = HandlesManager::shared().getHandle(HandleType::password, user);
  StorageManager::setPendingChange(user, makePendingChange(user, secret, password));
  try {
    return request.send(Logging::sensitive);
  } catch (const KRServerError&) {
    StorageManager::setPendingChange(user, entity.pendingChange);
    throw;
  }
}

void storeLocally(const KRUser& user, const std::optional<std::string>& name,
                  const std::optional<SecretBytes>& password) {
  try {
    if (password && !validate(user.options.passwordPolicy(), password->text())) {
      throw KRError{KRError::passwordDoesNotMatchTheConditions};
    }
    StorageManager::save(user, name, password, std::nullopt);
  } catch (const std::exception& error) {
    logError(Category::users, "{}", error.what());
    throw;
  }
}

}  // namespace

void StoringInteractor::perform(const InteractionContext& context) const {
  if (password && password->empty()) {
    throw KRError{KRError::emptyPassword};
  }
  // Of two changes at once the server would keep one and the store the other. The later one starts from what the
  // earlier has stored, and so finds the secret that it holds outdated.
  std::optional<UserWorkLock> passwordWork;
  if (password) {
    passwordWork.emplace(user);
  }
  if (password && user.options.hasOnlineCredentials()) {
    const CredentialResponse credential = setOnlinePassword(context, user, *password);
    StorageManager::save(user, name, credential.credentialValue, credential.salt);
  } else {
    storeLocally(user, name, password);
  }
}

CredentialResponse setOnlinePassword(const InteractionContext& context, const KRUser& user,
                                     const SecretBytes& password) {
  // Before the server is asked anything: a secret that no longer opens the keys fails here.
  const SecretBytes key = currentHMACKey(user);
  const Request saltRequest = userRequest(context, user, {"key", "credentials", "get_salt"});
  const Bytes salt = decodeResponse<StoringPasswordSaltResponse>(saltRequest.send(Logging::sensitive)).salt;
  const Request request =
      userRequest(context, user, {"key", "credentials", "set"}, toJson(makeBody(user, key, password, salt)));

  checkCancellation();
  const CancellationShield shield;
  const auto entity = StorageManager::fetchEntity(user);
  return decodeResponse<CredentialResponse>(entity ? sendAsPendingChange(request, user, *entity, password)
                                                   : request.send(Logging::sensitive));
}

}  // namespace krsdk
