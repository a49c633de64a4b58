#include "tests/support/server/key_documents.h"
#include "tests/support/server/router.h"
#include "tests/support/server/tlv.h"

// The two ways to new keys: a renewal, which the old keys vouch for, and a restoration, which a template does.

namespace krsdk::test::server {
namespace {

constexpr std::size_t kChallengeSize = 32;

std::string hexMember(const Call& call, const std::string& key) { return fromHex(call.text(key)).value_or(""); }

std::optional<std::int64_t> nextKeyIndex(const UserRecord& user) {
  return user.keyIndex ? std::optional{*user.keyIndex + 1} : std::nullopt;
}

HttpReply issue(const Call& call, const RenewedKeys& keys, const std::string& code, bool online) {
  const Issuer issuer{call.serverURL, call.records.systemID, call.version};
  return answer(
      "updated_key",
      {{"key_json", issueKeyDocument(issuer, call.user(), keys.kHMAC + keys.kAuth, code, online, keys.keyIndex)}});
}

void requireSignature(const Call& call, const std::string& key, const std::string& message) {
  const UserRecord& user = call.user();
  require(verifyMessage(user.family, user.publicKey.value_or(""), message, hexMember(call, key)),
          ErrorCode::SignatureIsInvalid, "The registered key did not make " + key);
}

HttpReply challenge(Call& call) {
  UserRecord& user = call.user();
  user.challenge = randomBytes(kChallengeSize);
  user.openChallenges.push_back(user.challenge);
  return answer("renewal", {{"user_id", user.userID},
                            {"system_id", call.records.systemID},
                            {"expiration_timestamp", 0},
                            {"expiration_date", "1970-01-01"},
                            {"key_flags", user.keyFlags},
                            {"challenge", toHex(user.challenge)}});
}

/// The items that "hmac" covers, whichever current time interval they end in.
std::string authenticatedItems(const Call& call) {
  const UserRecord& user = call.user();
  const std::vector<std::string> challenges =
      user.openChallenges.empty() ? std::vector{user.challenge} : user.openChallenges;
  for (const std::string& challenge : challenges) {
    std::string head = tlv(Tag::Payload, challenge + hexMember(call, "salt")) + tlv(Tag::UserID, user.userID);
    if ((user.keyFlags & kWithFingerprint) != 0) {
      head += tlv(Tag::Fingerprint, user.fingerprint.value_or(""));
    }
    for (const std::int64_t interval : call.currentIntervals(user.confirmCodeTimeStep)) {
      std::string items = head + timeIntervalItem(interval);
      if (hexMember(call, "hmac") == hmac(user.family, user.kHMAC, items)) {
        return items;
      }
    }
  }
  throw Refusal{ErrorCode::InvalidHmac, "The HMAC does not cover the challenge"};
}

HttpReply respond(Call& call) {
  UserRecord& user = call.user();
  requireSignature(call, "signature", authenticatedItems(call));
  user.renewedKeys = RenewedKeys{.keyIndex = nextKeyIndex(user)};
  return issue(call, *user.renewedKeys, toHex(hash(user.family, user.kHMAC + user.kAuth)),
               (user.keyFlags & kOnlineCredentials) != 0);
}

void switchKeys(UserRecord& user, const RenewedKeys& keys) {
  user.replacedAuthKeys.push_back(user.kAuth);
  user.kHMAC = keys.kHMAC;
  user.kAuth = keys.kAuth;
  user.keyIndex = keys.keyIndex;
}

/// The one request that is signed with a key which is not the user's yet.
HttpReply registerRenewedKey(Call& call) {
  UserRecord& user = call.user();
  require(
      user.renewedKeys && call.request.header("KR-Authorization") ==
                              toHex(hmac(user.family, user.renewedKeys->kAuth, hash(user.family, call.request.body))),
      ErrorCode::HttpAuthCodeInvalid, "The MAC is not by the renewed key");
  requireSignature(call, "public_key_signature", hexMember(call, "public_key"));
  requireKeyIndex(call, user.renewedKeys->keyIndex);
  user.publicKey = hexMember(call, "public_key");
  switchKeys(user, *user.renewedKeys);
  user.renewedKeys.reset();
  return accepted();
}

HttpReply registerTemplate(Call& call) {
  call.user().templateType = call.text("template_type");
  call.user().templateValue = call.text("template_value");
  return accepted();
}

HttpReply templateType(Call& call) {
  require(!call.user().templateType.empty(), ErrorCode::ExtAuthTemplateNotFound, "No template");
  return answer("template_type", call.user().templateType);
}

HttpReply restore(Call& call) {
  UserRecord& user = call.user();
  require(call.text("template_type") == user.templateType && call.text("authorize_data") == user.templateValue,
          ErrorCode::RemoteUpdateError, "The template is wrong");
  const RenewedKeys keys{.keyIndex = nextKeyIndex(user)};
  switchKeys(user, keys);
  user.publicKey.reset();
  user.password.reset();
  return issue(call, keys, user.userID, /*online=*/true);
}

}  // namespace

void addRenewalRoutes(Router& router) {
  router.paths.push_back({"POST", "{system}/users/{user}/key/renew/challenge", challenge, 4});
  router.paths.push_back({"POST", "{system}/users/{user}/key/renew/response", respond, 4});
  router.paths.push_back({"POST", "{system}/users/{user}/key/renew/register", registerRenewedKey, 4, Access::Open});
  router.paths.push_back({"POST", "{system}/users/{user}/remote/templates", registerTemplate, 4});
  router.paths.push_back({"GET", "remote/{system}/users/{user}/templates", templateType, 3, Access::Open});
  router.paths.push_back({"POST", "remote/{system}/users/{user}/update", restore, 4, Access::Open});
}

}  // namespace krsdk::test::server
