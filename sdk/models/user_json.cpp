#include "sdk/models/user_json.h"

#include <krsdk/error.h>

#include "platform/base/random.h"
#include "platform/url.h"
#include "sdk/crypto/cryptor.h"
#include "sdk/models/small_models.h"

namespace krsdk {
namespace {

KeysContent decodeKeysContent(const JsonDecoder& json) {
  if (const auto material = json.optional<SecretBytes>("key_content")) {
    UserKeys keys = UserKeys::split(*material);
    return keys_content::ImportedDecrypted{.kHMAC = std::move(keys.kHMAC), .kAuth = std::move(keys.kAuth)};
  }
  if (auto content = json.optional<Bytes>("encrypted_key_content")) {
    return keys_content::ImportedEncryptedECB{std::move(*content)};
  }
  const auto key = json.find("encrypted_key");
  if (!key || !key->value().getIf<Json::Object>()) {
    throw KRError{KRError::emptyKeys};
  }
  return keys_content::ImportedEncryptedCBC{key->required<Bytes>("data"), key->required<Bytes>("iv"),
                                            key->required<Bytes>("hmac")};
}

/// A server may offer methods that this SDK does not know yet.
std::set<KRExtendedAuthType> decodeKnownMethods(const JsonDecoder& json) {
  std::set<KRExtendedAuthType> methods;
  for (const std::string& name : json.as<std::vector<std::string>>()) {
    if (const auto method = extendedAuthType(name)) {
      methods.insert(*method);
    }
  }
  return methods;
}

}  // namespace

std::string decodeURL(const JsonDecoder& json) {
  auto url = json.as<std::string>();
  if (!parseURL(url)) {
    json.throwCorrupted("the text is no valid URL");
  }
  return url;
}

KRUser::CryptingType fromJson(const JsonDecoder& json, As<KRUser::CryptingType>) {
  const auto type = cryptingType(json.as<std::int64_t>());
  if (!type) {
    json.throwCorrupted("the number names no family of algorithms");
  }
  return *type;
}

KRUser fromJson(const JsonDecoder& json, As<KRUser>) {
  KRUser user;
  user.internal.storageID = makeUUID();
  user.userID = json.required<std::string>("user_id");
  user.systemID = json.required<std::string>("system_id");
  user.interactionURL = decodeURL(json["kr_external_url"]);
  user.options = json.required<KRUserOptions>("key_flags");
  user.internal.keyVersion = json.required<std::int64_t>("kr_key_version");
  user.internal.expirationTimestamp = json.required<double>("expiration_timestamp");

  user.apiVersion = json.optional<std::int64_t>("kr_api_version");
  user.systemName = json.optional<std::string>("system_name");
  user.suggestedUserName = json.optional<std::string>("user_name");
  user.keyIndex = json.optional<std::int64_t>("key_index");
  user.internal.credentialsSalt = json.optional<Bytes>("credentials_salt");
  user.internal.isDelayed = json.optional<bool>("is_delayed");

  user.internal.keysContent = decodeKeysContent(json);

  const JsonDecoder systemSettings = json["system_settings"];
  user.confirmationCodeTSI = systemSettings.required<double>("confirm_code_time_sampling_interval");
  user.authorizationCodeTSI = systemSettings.required<double>("auth_code_time_sampling_interval");

  if (const auto methods = json.find("ext_auth_available_methods")) {
    user.extAuthMethods = decodeKnownMethods(*methods);
  }
  if (const auto type = json.find("type")) {
    user.cryptographyType = type->as<KRUser::CryptingType>();
  }
  user.activationCodeLength = json.optional<std::int64_t>("kek_digits");
  return user;
}

}  // namespace krsdk
