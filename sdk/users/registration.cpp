#include "sdk/users/registration.h"

#include <krsdk/crypto_errors.h>
#include <krsdk/csp/errors.h>

#include "platform/base/ownership.h"
#include "sdk/common/settings.h"
#include "sdk/crypto/gost_cryptor.h"
#include "sdk/crypto/gost_csp.h"
#include "sdk/crypto/signing/tlv_encoder.h"
#include "sdk/device/app_info.h"
#include "sdk/device/fingerprint.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/legacy/legacy_request.h"
#include "sdk/logging/log.h"
#include "sdk/models/small_models.h"
#include "sdk/network/response.h"
#include "sdk/storage/storage_manager.h"
#include "sdk/storage/user_work_lock.h"

namespace krsdk {
namespace {

/// The caller's copy of the user may be older than the key, and a second key would take the registered one's place.
bool hasRegisteredKey(const KRUser& user) {
  if (user.hasKeyPair() || HandlesManager::shared().findHandle(HandleType::publicKey, user)) {
    return true;
  }
  const auto entity = StorageManager::fetchEntity(user);
  return entity && entity->publicKey;
}

/// The public half of a stored user's key that the entry never received, because the handle cache dropped it first.
/// The server may have the key, so it is sent again rather than replaced.
std::optional<std::string> unrecordedPublicKey(const KRUser& user, const std::string& label) {
  if (!StorageManager::fetchEntity(user)) {
    return std::nullopt;
  }
  if (user.cryptographyType == KRUser::CryptingType::ecdsa) {
    const auto pair = KeysManager::users.findKeyPair(label, settings().accessGroup.load());
    return pair ? std::optional{der(pair->publicKey)} : std::nullopt;
  }
  try {
    return cryptorFor(user).publicKey(label);
  } catch (const GostCSPError& error) {
    if (error.code() == NTE_BAD_KEYSET) {
      return std::nullopt;
    }
    if (error.code() != SCARD_W_WRONG_CHV) {
      throw;
    }
  }
  // The container has followed the password already.
  const SecretBytes password = HandlesManager::shared().getHandle(HandleType::password, user);
  return GostCSP::getPublicKey(label, RaredeRurCryptor::containerPin(password));
}

/// A legacy server takes each value in a request of its own.
class LegacyRegistration {
 public:
  LegacyRegistration(const InteractionContext& context, const KRUser& user)
      : context_{context}, user_{user}, authKey_{cryptorFor(user).authKey(user)} {}

  void registerAll(const std::optional<std::string>& publicKey, const std::optional<std::string>& token) const {
    if (const auto fingerprint = fingerprintFor(user_)) {
      registerFingerprint(*fingerprint);
    }
    if (publicKey) {
      registerPublicKey(*publicKey);
    }
    if (token) {
      registerDeviceToken(*token);
    }
  }

 private:
  static void log(std::string_view subject, std::string_view value) {
    logDebug(Category::users, "Registering {}", subject);
    logDebug(Category::users, "- {}", value);
  }

  void registerFingerprint(const std::string& fingerprint) const {
    log("fingerprint", fingerprint);
    send(LegacyRequestType::registerFingerprint, {.fingerprint = fingerprint},
         [&](double time) { return TLVEncoder::userFingerprint(user_, fingerprint, time); });
  }

  void registerPublicKey(const std::string& publicKey) const {
    log("public key", publicKey);
    send(LegacyRequestType::registerPublicKey, {.publicKey = publicKey},
         [&](double time) { return TLVEncoder::userPublicKey(user_, publicKey, time); });
  }

  /// These servers know one push service only.
  void registerDeviceToken(const std::string& token) const {
    log("device token", token);
    const std::string deviceID = token + "####" + bundleIdentifier().value_or("");
    send(LegacyRequestType::registerDeviceToken,
         {.deviceType = PushNotificationsService::apns().type, .deviceID = deviceID},
         [&](double time) { return TLVEncoder::deviceToken(user_, deviceID, time); });
  }

  void send(LegacyRequestType type, LegacyRequestParameters parameters, const TLVBuilder& items) const {
    parameters.systemID = user_.systemID;
    parameters.userID = user_.userID;
    parameters.authCode = hexString(cryptorFor(user_).authenticationCode(user_, authKey_, items));
    legacyRequest(context_, user_, type, std::move(parameters)).send();
  }

  const InteractionContext& context_;
  const KRUser& user_;
  SecretBytes authKey_;
};

/// Handles do not survive a restart, and a new container is still under the default PIN. Without the password at hand,
/// its next submission moves the container.
void updateStoredUser(const KRUser& user) {
  StorageManager::update(user, std::nullopt, std::nullopt, std::nullopt);
  if (const auto password = HandlesManager::shared().findHandle(HandleType::password, user)) {
    StorageManager::resumePasswordChange(user, *password);
  }
}

void keepRegistered(const KRUser& user, const std::optional<std::string>& publicKey,
                    const std::optional<std::string>& token) {
  if (token) {
    HandlesManager::shared().addHandle(SecretBytes{*token}, HandleType::deviceToken, user);
  }
  if (publicKey) {
    HandlesManager::shared().addHandle(SecretBytes{*publicKey}, HandleType::publicKey, user);
  }
  if (StorageManager::fetchEntity(user)) {
    updateStoredUser(user);
  }
}

}  // namespace

Json toJson(const UserRegistrationBody& body) {
  return JsonEncoder{}
      .add("public_key", body.publicKey)
      .add("public_key_signature", body.publicKeySignature)
      .add("push_address", body.pushAddress)
      .add("device_fingerprint", body.fingerprint);
}

RegistrationResult fromJson(const JsonDecoder& json, As<RegistrationResult>) {
  const auto text = json.optional<std::string>("app_extra");
  return {text ? parseJson<Json::Object>(*text) : Json::Object{}};
}

RegistrationResult RegistrationResult::decode(const Json& json) { return decodeJson<RegistrationResult>(json); }

std::optional<std::string> fingerprintFor(const KRUser& user) {
  return user.options.isWithFingerprint() ? std::optional{deviceFingerprint()} : std::nullopt;
}

RegistrationResult RegistrationInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::users, "Registering the user with id: {}", user.userID);
  // Until the server has the key and the store has its public half, a second registration would make another key under
  // the same label, which replaces or deletes the first one: in another thread, in another process, or in a child that
  // the host forks meanwhile, which waits for the parent's.
  const UserWorkLock registration{user};
  const auto token = deviceToken == user.registeredDeviceToken ? std::nullopt : deviceToken;
  const CryptorProtocol& cryptor = cryptorFor(user);
  const std::string label = user.uniqueID();

  const bool hasKey = hasRegisteredKey(user);
  std::optional<std::string> publicKey = hasKey ? std::nullopt : unrecordedPublicKey(user, label);
  const bool isNewKey = !hasKey && !publicKey;
  if (isNewKey) {
    logDebug(Category::users, "Generate new public key");
    cryptor.createKeys(label);
  }
  ScopeExit deleteNewKey{[&] {
    if (isNewKey) {
      cryptor.deleteKeys(label);
    }
  }};
  if (isNewKey) {
    publicKey = cryptor.publicKey(label);
  }

  RegistrationResult result;
  if (context.isLegacy()) {
    LegacyRegistration{context, user}.registerAll(publicKey, token);
  } else {
    result = sendRegistration(context, publicKey, token);
  }
  deleteNewKey.dismiss();
  keepRegistered(user, publicKey, token);
  return result;
}

RegistrationResult RegistrationInteraction::sendRegistration(const InteractionContext& context,
                                                             const std::optional<std::string>& publicKey,
                                                             const std::optional<std::string>& token) const {
  UserRegistrationBody body{.publicKey = publicKey, .fingerprint = fingerprintFor(user)};
  if (token) {
    body.pushAddress.emplace(pushNotificationsService.type, *token, bundleIdentifier());
  }
  const Request request{.endpoint = {HTTPMethod::patch, context.baseURL, {user.systemID, "users", user.userID}},
                        .version = context.version,
                        .user = user,
                        .body = toJson(body)};
  return decodeResponse(request.send(), RegistrationResult{});
}

}  // namespace krsdk
