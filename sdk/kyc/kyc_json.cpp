#include "sdk/kyc/kyc_json.h"

#include "sdk/kyc/connector_date.h"
#include "sdk/models/user_json.h"

namespace krsdk {
namespace {

using Status = KYCSessionStatus::Status;
using Verifier = KYCSessionStatus::Verifier;
using MediaTypes = std::set<KYCMediaType>;

constexpr RawValue<KYCMediaType> kMediaTypes[] = {
    {KYCMediaType::videoLivenessSmile, "VIDEO_LIVENESS_SMILE"},
    {KYCMediaType::videoLivenessScan, "VIDEO_LIVENESS_SCAN"},
    {KYCMediaType::photoPassportPage2, "PHOTO_PASSPORT_PAGE_2"},
    {KYCMediaType::photoPassportPage3, "PHOTO_PASSPORT_PAGE_3"},
    {KYCMediaType::photoPassportPages23, "PHOTO_PASSPORT_PAGES_2_3"},
    {KYCMediaType::photoSelfie, "PHOTO_SELFIE"},
};

constexpr RawValue<Verifier::Status> kVerifierStatuses[] = {
    {Verifier::Status::postponed, "VERIFICATION_POSTPONED"},     {Verifier::Status::success, "VERIFICATION_SUCCESS"},
    {Verifier::Status::failed, "VERIFICATION_FAILED"},           {Verifier::Status::started, "VERIFICATION_STARTED"},
    {Verifier::Status::credentialsRequested, "CREDS_REQUESTED"},
};

Date decodeDate(const JsonDecoder& json) {
  if (const auto date = parseConnectorDate(json.as<std::string>())) {
    return *date;
  }
  json.throwCorrupted("the text is not a date in the connector's form");
}

Status decodeStatus(const JsonDecoder& json) {
  if (const auto status = kycSessionStatus(json.as<std::int64_t>())) {
    return *status;
  }
  json.throwCorrupted("the number names no known status");
}

/// Mixes one more hash into `seed`, so that the same members in another order still tend to give another hash.
std::size_t combined(std::size_t seed, std::size_t hash) {
  constexpr std::size_t kGoldenRatio = 0x9e3779b97f4a7c15;  // 2^64 divided by the golden ratio: bits without pattern.
  return seed ^ (hash + kGoldenRatio + (seed << 6) + (seed >> 2));
}

}  // namespace

std::string_view rawValue(KYCMediaType type) { return rawValueIn(kMediaTypes, type); }
std::optional<KYCMediaType> kycMediaType(std::string_view rawValue) { return caseIn(kMediaTypes, rawValue); }
KYCMediaType fromJson(const JsonDecoder& json, As<KYCMediaType>) { return decodeCase(json, kMediaTypes); }
Json toJson(KYCMediaType type) { return rawValue(type); }

KYCInfo::VerifierInfo fromJson(const JsonDecoder& json, As<KYCInfo::VerifierInfo>) {
  return {json.required<std::string>("name"), json.required<bool>("preliminary_ready")};
}

Json toJson(const KYCInfo::VerifierInfo& verifier) {
  return Json::Object{{"name", verifier.name}, {"preliminary_ready", verifier.preliminaryReady}};
}

KYCInfo::VerifierInfo KYCInfo::VerifierInfo::decode(const Json& json) { return decodeJson<VerifierInfo>(json); }
Json KYCInfo::VerifierInfo::encode() const { return toJson(*this); }

KYCInfo::OCRRetrieverInfo fromJson(const JsonDecoder& json, As<KYCInfo::OCRRetrieverInfo>) {
  return {json.required<std::string>("type")};
}

Json toJson(const KYCInfo::OCRRetrieverInfo& retriever) { return Json::Object{{"type", retriever.type}}; }

KYCInfo::OCRRetrieverInfo KYCInfo::OCRRetrieverInfo::decode(const Json& json) {
  return decodeJson<OCRRetrieverInfo>(json);
}
Json KYCInfo::OCRRetrieverInfo::encode() const { return toJson(*this); }

KYCInfo::AnalyserInfo fromJson(const JsonDecoder& json, As<KYCInfo::AnalyserInfo>) {
  KYCInfo::AnalyserInfo analyser;
  analyser.type = json.required<std::string>("type");
  analyser.requiredSources = json.required<MediaTypes>("required_sources");
  analyser.preliminaryOnly = json.required<bool>("preliminary_only");
  analyser.preliminaryStage = json.required<bool>("preliminary_stage");
  return analyser;
}

Json toJson(const KYCInfo::AnalyserInfo& analyser) {
  return JsonEncoder{}
      .add("type", analyser.type)
      .add("required_sources", analyser.requiredSources)
      .add("preliminary_only", analyser.preliminaryOnly)
      .add("preliminary_stage", analyser.preliminaryStage);
}

KYCInfo::AnalyserInfo KYCInfo::AnalyserInfo::decode(const Json& json) { return decodeJson<AnalyserInfo>(json); }
Json KYCInfo::AnalyserInfo::encode() const { return toJson(*this); }

KYCInfo fromJson(const JsonDecoder& json, As<KYCInfo>) {
  return {json.required<std::set<KYCInfo::VerifierInfo>>("available_verifiers"),
          json.required<std::set<KYCInfo::OCRRetrieverInfo>>("available_ocr_retrievers"),
          json.required<std::set<KYCInfo::AnalyserInfo>>("available_analysers")};
}

KYCInfo KYCInfo::decode(const Json& json) { return decodeJson<KYCInfo>(json); }

Json KYCInfo::encode() const {
  return JsonEncoder{}
      .add("available_verifiers", availableVerifiers)
      .add("available_ocr_retrievers", availableOcrRetrievers)
      .add("available_analysers", availableAnalysers);
}

KYCSession decodeCreatedSession(const JsonDecoder& json) {
  KYCSession session;
  session.sessionID = json.required<std::string>("kyc_session_id");
  session.verifiers = json.required<std::vector<std::string>>("verifiers");
  session.requiredSources = json.required<MediaTypes>("required_sources");
  session.ocrRetriever = json.optional<std::string>("ocr_retriever");
  session.preliminaryVerifier = json.optional<std::string>("preliminary_verifier");
  return session;
}

KYCSession fromJson(const JsonDecoder& json, As<KYCSession>) {
  KYCSession session = decodeCreatedSession(json);
  session.sessionKeypairLabel = json.required<std::string>("sessionKeypairLabel");
  session.kycConnectorURL = decodeURL(json["kycConnectorURL"]);
  return session;
}

KYCSession KYCSession::decode(const Json& json) { return decodeJson<KYCSession>(json); }

Json KYCSession::encode() const {
  return JsonEncoder{}
      .add("verifiers", verifiers)
      .add("preliminary_verifier", preliminaryVerifier)
      .add("kyc_session_id", sessionID)
      .add("sessionKeypairLabel", sessionKeypairLabel)
      .add("kycConnectorURL", kycConnectorURL)
      .add("required_sources", requiredSources)
      .add("ocr_retriever", ocrRetriever);
}

KYCCredentials fromJson(const JsonDecoder& json, As<KYCCredentials>) {
  return {json.optional<Json::Object>("content").value_or(Json::Object{}),
          json.required<std::string>("credentials_type")};
}

KYCCredentials KYCCredentials::decode(const Json& json) { return decodeJson<KYCCredentials>(json); }

std::optional<Status> kycSessionStatus(std::int64_t rawValue) {
  if (rawValue < krsdk::rawValue(Status::undefined) || rawValue > krsdk::rawValue(Status::finished)) {
    return std::nullopt;
  }
  return static_cast<Status>(rawValue);
}

std::string_view rawValue(Verifier::Status status) { return rawValueIn(kVerifierStatuses, status); }
std::optional<Verifier::Status> verifierStatus(std::string_view rawValue) {
  return caseIn(kVerifierStatuses, rawValue);
}
Verifier::Status fromJson(const JsonDecoder& json, As<Verifier::Status>) { return decodeCase(json, kVerifierStatuses); }
Json toJson(Verifier::Status status) { return rawValue(status); }

Verifier fromJson(const JsonDecoder& json, As<Verifier>) {
  return {json.optional<Verifier::Status>("verifierStatus"), json.required<std::string>("name")};
}

Verifier Verifier::decode(const Json& json) { return decodeJson<Verifier>(json); }
Json Verifier::encode() const { return JsonEncoder{}.add("verifierStatus", verifierStatus).add("name", name); }

KYCSessionStatus fromJson(const JsonDecoder& json, As<KYCSessionStatus>) {
  const auto freeForm = [&](std::string_view key) { return json.optional<Json::Object>(key).value_or(Json::Object{}); };
  KYCSessionStatus status;
  status.status = decodeStatus(json["status"]);
  status.createdAt = decodeDate(json["created_at"]);
  status.verifier = json.optional<Verifier>("verifier");
  status.krSystemId = json.optional<std::string>("kr_system_id");
  if (const auto updated = json.find("updated_at")) {
    status.updatedAt = decodeDate(*updated);
  }
  status.credentials = json.lenient<KYCCredentials>("credentials");
  status.appExtra = freeForm("app_extra");
  status.deviceInfo = freeForm("device_info");
  status.analysesResults = freeForm("analyses_results");
  return status;
}

KYCSessionStatus KYCSessionStatus::decode(const Json& json) { return decodeJson<KYCSessionStatus>(json); }

KYCStatusHistoryItem fromJson(const JsonDecoder& json, As<KYCStatusHistoryItem>) {
  return {decodeStatus(json["status"]), json.required<std::int64_t>("reason"), decodeDate(json["timestamp"])};
}

KYCStatusHistoryItem KYCStatusHistoryItem::decode(const Json& json) { return decodeJson<KYCStatusHistoryItem>(json); }

Json KYCStatusHistoryItem::encode() const {
  return Json::Object{{"status", rawValue(status)}, {"reason", reason}, {"timestamp", connectorDateText(timestamp)}};
}

std::size_t KYCInfo::VerifierInfo::hash() const noexcept {
  return combined(std::hash<std::string>{}(name), std::hash<bool>{}(preliminaryReady));
}

std::size_t KYCInfo::OCRRetrieverInfo::hash() const noexcept { return std::hash<std::string>{}(type); }

std::size_t KYCInfo::AnalyserInfo::hash() const noexcept {
  std::size_t seed = std::hash<std::string>{}(type);
  for (const KYCMediaType source : requiredSources) {  // A set: in one order, whatever the connector's.
    seed = combined(seed, std::hash<KYCMediaType>{}(source));
  }
  seed = combined(seed, std::hash<bool>{}(preliminaryOnly));
  return combined(seed, std::hash<bool>{}(preliminaryStage));
}

}  // namespace krsdk
