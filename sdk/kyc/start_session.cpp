#include <krsdk/extra_parameters.h>
#include <krsdk/kyc_manager.h>

#include "platform/base/background.h"
#include "platform/base/ownership.h"
#include "platform/base/random.h"
#include "platform/services.h"
#include "sdk/common/public_call.h"
#include "sdk/device/app_info.h"
#include "sdk/device/device_info.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/kyc/kyc_json.h"
#include "sdk/kyc/request_signing.h"
#include "sdk/kyc/session_store.h"
#include "sdk/logging/log.h"
#include "sdk/models/small_models.h"
#include "sdk/models/user_json.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"
#include "sdk/network/snake_case.h"

namespace krsdk {
namespace {

/// Where a session is to be started: what a KYC QR code holds.
struct Connector {
  std::string url;
  std::optional<std::string> systemID;
  std::optional<Json::Object> appExtra;
};

Connector fromJson(const JsonDecoder& json, As<Connector>) {
  return {decodeURL(json["kr-kyc-connector-url"]), json.lenient<std::string>("system_id"),
          json.lenient<Json::Object>("app_extra")};
}

Connector parseQR(std::string_view text) {
  logDebug(Category::ekyc, "Parsing EKYC configuration from JSON");
  try {
    return parseJson<Connector>(text);
  } catch (const DecodingError&) {
    logError(Category::ekyc, "Starting session error: invalidJSON");
    throw KRError{KRError::invalidJSON};
  }
}

Json createSessionBody(const platform::PublicKey& publicKey, const Connector& connector,
                       const KYCSessionParameters& parameters, const std::optional<std::string>& deviceToken) {
  JsonEncoder body;
  body.add("publicKey", decodeHex(der(publicKey)))
      .add("deviceInfo", DeviceInfo::collectLegacy(/*includeSimInfo=*/true));
  if (deviceToken) {
    body.add("pushAddress", PushAddress{PushNotificationsService::apns().type, *deviceToken, bundleIdentifier()});
  }
  body.add("systemId", connector.systemID);
  if (parameters.analyser) {
    body.add("analyser", parameters.analyser->type);
  }
  if (parameters.preliminaryVerifier) {
    body.add("preliminaryVerifier", parameters.preliminaryVerifier->name);
  }
  if (parameters.verifiers) {
    Json::Array names;
    for (const KYCInfo::VerifierInfo& verifier : *parameters.verifiers) {
      names.emplace_back(verifier.name);
    }
    body.add("verifiers", Json{names});
  }
  if (parameters.ocrRetriever) {
    body.add("ocrRetriever", parameters.ocrRetriever->type);
  }
  return withSnakeCaseKeys(body);
}

KYCSession createSession(const Connector& connector, const KYCSessionParameters& parameters,
                         const std::optional<std::string>& deviceToken) {
  logDebug(Category::ekyc, "Creating the new EKYC session");
  try {
    const std::string label = makeUUID();
    const KeyPair keys = KeysManager::kyc.generateKeyPair(label);
    ScopeExit removeKeys{[&] { KeysManager::kyc.removeKeyPair(label); }};

    const Request request{.endpoint = {HTTPMethod::post, connector.url, {"create_session"}},
                          .version = kConnectorVersion,
                          .body = createSessionBody(keys.publicKey, connector, parameters, deviceToken),
                          .extraParameters = ExtraParameters{"app_extra", connector.appExtra.value_or(Json::Object{})}};
    KYCSession session = decodeCreatedSession(Response{request.send()}.output());
    session.kycConnectorURL = connector.url;
    session.sessionKeypairLabel = label;

    removeKeys.dismiss();
    registerSession(session);
    return session;
  } catch (const std::exception& error) {
    logError(Category::ekyc, "Starting session error: {}", error.what());
    throw;
  }
}

}  // namespace

Task<KYCSession> KRKYCManager::startSession(std::string kycInfoJSON, std::optional<std::string> deviceToken,
                                            KYCSessionParameters parameters) {
  return startPublicTask([=] { return createSession(parseQR(kycInfoJSON), parameters, deviceToken); });
}

Task<KYCSession> KRKYCManager::startSession(std::string kycConnectorURL, std::optional<std::string> systemID,
                                            KYCSessionParameters parameters, std::optional<Json::Object> appExtra,
                                            std::optional<std::string> deviceToken) {
  return startPublicTask([=] { return createSession({kycConnectorURL, systemID, appExtra}, parameters, deviceToken); });
}

}  // namespace krsdk
