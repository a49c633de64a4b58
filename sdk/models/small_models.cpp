#include "sdk/models/small_models.h"

namespace krsdk {
namespace {

using Status = KRCertificateInfo::Status;

constexpr RawValue<KRExtendedAuthType> kExtendedAuthTypes[] = {
    {KRExtendedAuthType::codeword, "codeword"},
    {KRExtendedAuthType::ozBiometry, "oz_biometry"},
};

constexpr RawValue<Status> kCertificateStatuses[] = {
    {Status::undefined, "UNDEFINED"},
    {Status::requestInfoCreated, "CERT_REQUEST_INFO_CREATED"},
    {Status::requestCreated, "CERT_REQUEST_CREATED"},
    {Status::issued, "CERT_ISSUED"},
    {Status::issueError, "CERT_ISSUE_ERROR"},
    {Status::revoked, "CERT_REVOKED"},
    {Status::expired, "CERT_EXPIRED"},
};

}  // namespace

std::string_view rawValue(KRExtendedAuthType type) { return rawValueIn(kExtendedAuthTypes, type); }
std::optional<KRExtendedAuthType> extendedAuthType(std::string_view rawValue) {
  return caseIn(kExtendedAuthTypes, rawValue);
}
KRExtendedAuthType fromJson(const JsonDecoder& json, As<KRExtendedAuthType>) {
  return decodeCase(json, kExtendedAuthTypes);
}

KRExtendedAuthTemplate fromJson(const JsonDecoder& json, As<KRExtendedAuthTemplate>) {
  return ExtendedAuthFactor{json.required<KRExtendedAuthType>("template_type"),
                            SecretBytes{json.required<std::string>("authorize_data")}}
      .asTemplate();
}

KRExtendedAuthTemplate KRExtendedAuthTemplate::decode(const Json& json) {
  return decodeJson<KRExtendedAuthTemplate>(json);
}

Json KRExtendedAuthTemplate::encode() const {
  return JsonEncoder{}.add("template_type", type_).add("authorize_data", value_.text());
}

KRUserOptions fromJson(const JsonDecoder& json, As<KRUserOptions>) { return KRUserOptions{json.as<std::int64_t>()}; }

PushAddress PushAddress::decode(const Json& json) {
  const JsonDecoder address{json};
  return {address.required<std::string>("device_type"), address.required<std::string>("device_push_id"),
          address.optional<std::string>("app_id")};
}

Json PushAddress::encode() const {
  return JsonEncoder{}.add("device_type", deviceType_).add("device_push_id", deviceToken_).add("app_id", bundleID_);
}

std::string_view rawValue(Status status) { return rawValueIn(kCertificateStatuses, status); }
std::optional<Status> certificateStatus(std::string_view rawValue) { return caseIn(kCertificateStatuses, rawValue); }

KRCertificateInfo fromJson(const JsonDecoder& json, As<KRCertificateInfo>) {
  KRCertificateInfo info;
  info.status = decodeCase(json["status"], kCertificateStatuses);
  info.certificate = json.optional<Bytes>("certificate");
  info.certificateRequest = json.optional<Bytes>("cert_request");
  return info;
}

}  // namespace krsdk
