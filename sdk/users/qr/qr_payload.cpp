#include "sdk/users/qr/qr_payload.h"

#include "sdk/users/qr/source_type.h"

namespace krsdk {
namespace {

constexpr RawValue<KRQRType> kRawValues[] = {
    {KRQRType::user, "user"},
    {KRQRType::transaction, "transaction"},
    {KRQRType::restoreRequisites, "restoreRequisites"},
    {KRQRType::login, "login"},
    {KRQRType::kyc, "kyc"},
    {KRQRType::none, "none"},
};

/// The first key that is present decides, even if it is null.
constexpr RawValue<KRQRType> kTellingKeys[] = {
    {KRQRType::restoreRequisites, "auth_template"},
    {KRQRType::transaction, "transaction_id"},
    {KRQRType::user, "kr_external_url"},
    {KRQRType::kyc, "kr-kyc-connector-url"},
};

constexpr RawValue<KRQRType> kCodeTypes[] = {
    {KRQRType::user, kPlainUserCodeType},
    {KRQRType::user, kEncryptedUserCodeType},
    {KRQRType::transaction, kTransactionCodeType},
};

}  // namespace

KRQRType qrTypeOfJSONPayload(std::string_view payload) {
  try {
    const Json document = Json::parse(payload);
    const JsonDecoder json{document};
    for (const auto& [type, key] : kTellingKeys) {
      if (json.contains(key)) {
        return type;
      }
    }
    return json.lenient<KRQRType>("type") == KRQRType::login ? KRQRType::login : KRQRType::none;
  } catch (const DecodingError&) {
    return KRQRType::none;
  }
}

KRQRType qrTypeOfPayload(std::string_view payload) {
  const auto source = detectSourceType(payload);
  if (source == ImportSourceType::json) {
    return qrTypeOfJSONPayload(payload);
  }
  if (source == ImportSourceType::xml) {
    return payload.starts_with("<keyData>") ? KRQRType::user : KRQRType::none;
  }
  if (source == ImportSourceType::plainText) {
    return caseIn(kCodeTypes, payload.substr(0, kTransactionCodeType.size())).value_or(KRQRType::none);
  }
  return KRQRType::none;
}

KRQRType fromJson(const JsonDecoder& json, As<KRQRType>) { return decodeCase(json, kRawValues); }

}  // namespace krsdk
