#include "sdk/users/activation.h"

#include <krsdk/crypto_errors.h>
#include <krsdk/error.h>

#include "platform/base/files.h"
#include "sdk/crypto/cryptor.h"
#include "sdk/errors/text_form.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/logging/log.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"
#include "sdk/users/timed_proof.h"

namespace krsdk {
namespace {

struct UserActivationBody {
  TimedProof activation;
  std::optional<bool> isDelayed;
};

Json toJson(const UserActivationBody& body) {
  return JsonEncoder{}
      .add("activation", body.activation.value)
      .add("timestamp", body.activation.timestamp)
      .add("is_delayed", body.isDelayed);
}

struct ActivationResponse {
  SecretBytes credentialValue;
};

ActivationResponse fromJson(const JsonDecoder& json, As<ActivationResponse>) {
  return {json.required<SecretBytes>("credential_value")};
}

/// Only the SDK's own codes have texts for the user.
std::string localizedDescription(const std::exception& error) {
  const auto* sdkError = dynamic_cast<const KRError*>(&error);
  return sdkError ? sdkError->errorDescription() : error.what();
}

}  // namespace

void ActivationInteractor::perform(const InteractionContext& context) const {
  const UserActivationBody body{proveKnowledge(user, activationCode), user.internal.isDelayed};
  const Request request{.endpoint = {HTTPMethod::post,
                                     context.baseURL,
                                     {"remote", user.systemID, "users", user.userID, "key", "activate"}},
                        .version = context.version,
                        .body = toJson(body)};
  // Unsigned: the key that would sign it is one of those being unlocked.
  activateKeys(decodeResponse<ActivationResponse>(request.perform(Logging::sensitive)).credentialValue);
}

void ActivationInteractor::activateOffline() const {
  logDebug(Category::security, "Activating keys content offline");
  logSensitive(Category::security, "Activation code: {}", kWithheld);
  try {
    activateKeys(activationCode);
  } catch (const UntrustedFolder&) {
    throw;  // No code would do: the provider's folder is another user's.
  } catch (const std::exception& error) {
    logError(Category::users, "{}. {}", textForm(error), localizedDescription(error));
    throw KRError{KRError::invalidActivationCode};
  }
}

void ActivationInteractor::activateKeys(const SecretBytes& secret) const {
  const UserKeys keys = cryptorFor(user).importKeys(user.internal.keysContent, asBytes(user.userID), secret);
  HandlesManager::shared().addHandle(keys.kAuth, HandleType::kAuth, user);
  HandlesManager::shared().addHandle(keys.kHMAC, HandleType::kHMAC, user);
  logDebug(Category::users, "The user has been successfully activated");
}

}  // namespace krsdk
