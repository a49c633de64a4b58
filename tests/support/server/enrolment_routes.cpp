#include <chrono>
#include <ctime>
#include <utility>

#include "tests/support/server/router.h"
#include "tests/support/server/tlv.h"

// Activation, passwords and registration.

namespace krsdk::test::server {
namespace {

constexpr std::int64_t kToleranceInSeconds = 600;
constexpr std::size_t kSaltSize = 16;

std::string base64Member(const Call& call, const std::string& key) { return fromBase64(call.text(key)).value_or(""); }

std::string freshTimestamp(const Call& call) {
  const std::chrono::milliseconds timestamp{call.body.at("timestamp").get<std::int64_t>()};
  const std::chrono::seconds now{call.records.pinnedTime.value_or(std::time(nullptr))};
  require(std::chrono::abs(timestamp - now) < std::chrono::seconds{kToleranceInSeconds}, ErrorCode::RequestError,
          "The timestamp is stale");
  return bigEndian(timestamp.count());
}

bool proves(const Call& call, const std::string& key, const Credential& credential) {
  return base64Member(call, key) == hash(call.user().family, credential.checkValue + freshTimestamp(call));
}

HttpReply handOut(const Credential& credential) {
  return answer("credentials", {{"salt", toBase64(credential.salt)}, {"credential_value", toBase64(credential.value)}});
}

HttpReply activate(Call& call) {
  const auto& activation = call.user().activation;
  require(activation && proves(call, "activation", *activation), ErrorCode::ActivationCodeIncorrect, "Wrong code");
  return answer("activation_result", {{"credential_value", toBase64(activation->value)}});
}

HttpReply offerSalt(Call& call) {
  call.user().offeredSalt = randomBytes(kSaltSize);
  return answer("offer", {{"salt", toBase64(call.user().offeredSalt)}});
}

/// Every password gets a credential value of its own, and the one before is gone for good.
HttpReply setPassword(Call& call) {
  UserRecord& user = call.user();
  const std::string checkValue = base64Member(call, "check_value");
  require(base64Member(call, "confirm_code") == hmac(user.family, user.kHMAC, checkValue + freshTimestamp(call)),
          ErrorCode::InvalidHmac, "The code does not cover the check value");
  if (const auto password = std::exchange(user.expectedPassword, std::nullopt)) {
    require(checkValue == hash(user.family, *password + user.offeredSalt), ErrorCode::RequestError,
            "The check value does not cover the offered salt");
    const std::string salt = randomBytes(kSaltSize);
    user.password = {.salt = salt, .checkValue = hash(user.family, *password + salt)};
  } else {
    user.password = {.salt = user.offeredSalt, .checkValue = checkValue};
  }
  return handOut(*user.password);
}

HttpReply checkPassword(Call& call) {
  const auto& password = call.user().password;
  require(password.has_value(), ErrorCode::PasswordNotSet, "No password");
  require(proves(call, "auth_value", *password), ErrorCode::PasswordIncorrect, "Wrong password");
  return handOut(*password);
}

HttpReply registerUser(Call& call) {
  UserRecord& user = call.user();
  if (call.body.contains("public_key")) {
    user.publicKey = fromHex(call.text("public_key"));
  }
  if (call.body.contains("autosign_public_key")) {
    if (user.autosignPublicKey) {
      user.replacedAutosignKeys.push_back(*user.autosignPublicKey);
    }
    user.autosignPublicKey = fromHex(call.text("autosign_public_key"));
  }
  if (call.body.contains("device_fingerprint")) {
    user.fingerprint = call.text("device_fingerprint");
  }
  if (const auto address = call.body.find("push_address"); address != call.body.end()) {
    user.pushAddress =
        address->at("device_type").get<std::string>() + " " + address->at("device_push_id").get<std::string>();
  }
  return answer("registration", {{"app_extra", Json{{"greeting", "Welcome"}}.dump()}});
}

void requireCodeOver(const Call& call, const std::string& items) {
  call.requireAuthCode(tlv(Tag::SystemID, call.text("system_id")) + tlv(Tag::UserID, call.text("user_id")) + items);
}

HttpReply registerFingerprint(Call& call) {
  requireCodeOver(call, tlv(Tag::Fingerprint, call.text("fingerprint")));
  call.user().fingerprint = call.text("fingerprint");
  return accepted();
}

HttpReply registerPublicKey(Call& call) {
  requireCodeOver(call, tlv(Tag::PublicKey, call.text("public_key")));
  call.user().publicKey = fromHex(call.text("public_key"));
  return accepted();
}

HttpReply registerDevice(Call& call) {
  requireCodeOver(call, tlv(Tag::DeviceType, call.text("device_type")) + tlv(Tag::DeviceToken, call.text("device_id")));
  call.user().pushAddress = call.text("device_type") + " " + call.text("device_id");
  return accepted();
}

HttpReply certificateStatus(Call& call) {
  if (!call.user().publicKey) {
    return answer("certificate_status", {{"status", "UNDEFINED"}});
  }
  return answer("certificate_status",
                {{"status", "CERT_REQUEST_CREATED"}, {"cert_request", toBase64(*call.user().publicKey)}});
}

}  // namespace

void addEnrolmentRoutes(Router& router) {
  router.paths.push_back({"POST", "remote/{system}/users/{user}/key/activate", activate, 3, Access::Open});
  router.paths.push_back({"POST", "{system}/users/{user}/key/credentials/get_salt", offerSalt});
  router.paths.push_back({"POST", "{system}/users/{user}/key/credentials/set", setPassword});
  router.paths.push_back({"POST", "{system}/users/{user}/key/credentials/auth", checkPassword});
  router.paths.push_back({"PATCH", "{system}/users/{user}", registerUser});
  router.paths.push_back({"POST", "{system}/users/{user}/pki/get_certificate_status", certificateStatus, 4});
  router.legacy.push_back({"reg_fingerprint", registerFingerprint});
  router.legacy.push_back({"reg_pubkey", registerPublicKey});
  router.legacy.push_back({"reg_device", registerDevice});
}

}  // namespace krsdk::test::server
