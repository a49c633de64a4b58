#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>

#include <krsdk/date.h>
#include <krsdk/json.h>

// The records of identity verification. Every `decode` throws `DecodingError`.

namespace krsdk {

/// A kind of photo or video that a session may require.
enum class KYCMediaType {
  videoLivenessSmile,
  videoLivenessScan,
  photoPassportPage2,
  photoPassportPage3,
  photoPassportPages23,
  photoSelfie,
};

/// The connector's name for a kind, such as "PHOTO_SELFIE".
KRSDK_API std::string_view rawValue(KYCMediaType type);
/// Nothing for a text that is no such name.
KRSDK_API std::optional<KYCMediaType> kycMediaType(std::string_view rawValue);

/// What a connector offers.
struct KRSDK_API KYCInfo {
  // clang-tidy 14 takes the zero that a defaulted <=> is compared with for a null pointer.
  // NOLINTBEGIN(modernize-use-nullptr)
  /// Checks a person's identity.
  struct KRSDK_API VerifierInfo {
    std::string name;
    bool preliminaryReady = false;

    static VerifierInfo decode(const Json& json);
    Json encode() const;
    /// What `std::hash` gives.
    std::size_t hash() const noexcept;
    auto operator<=>(const VerifierInfo&) const = default;
  };

  /// Reads data from a person's documents.
  struct KRSDK_API OCRRetrieverInfo {
    std::string type;

    static OCRRetrieverInfo decode(const Json& json);
    Json encode() const;
    /// What `std::hash` gives.
    std::size_t hash() const noexcept;
    auto operator<=>(const OCRRetrieverInfo&) const = default;
  };

  /// Examines the uploaded media.
  struct KRSDK_API AnalyserInfo {
    bool preliminaryOnly = false;
    bool preliminaryStage = false;
    std::set<KYCMediaType> requiredSources;
    std::string type;

    static AnalyserInfo decode(const Json& json);
    Json encode() const;
    /// What `std::hash` gives.
    std::size_t hash() const noexcept;
    auto operator<=>(const AnalyserInfo&) const = default;
  };

  // NOLINTEND(modernize-use-nullptr)

  std::set<VerifierInfo> availableVerifiers;
  std::set<OCRRetrieverInfo> availableOcrRetrievers;
  std::set<AnalyserInfo> availableAnalysers;

  static KYCInfo decode(const Json& json);
  Json encode() const;
};

/// The host's choice from a `KYCInfo`. What is absent is left to the connector.
struct KYCSessionParameters {
  std::optional<KYCInfo::AnalyserInfo> analyser;
  std::optional<KYCInfo::VerifierInfo> preliminaryVerifier;
  std::optional<std::set<KYCInfo::VerifierInfo>> verifiers;
  std::optional<KYCInfo::OCRRetrieverInfo> ocrRetriever;
};

/// One verification at a connector.
struct KRSDK_API KYCSession {
  std::string sessionID;
  std::vector<std::string> verifiers;
  std::set<KYCMediaType> requiredSources;
  std::optional<std::string> preliminaryVerifier;
  std::optional<std::string> ocrRetriever;
  std::string kycConnectorURL;
  /// Names the key pair that signs the session's requests.
  std::string sessionKeypairLabel;

  static KYCSession decode(const Json& json);
  Json encode() const;

  friend bool operator==(const KYCSession& a, const KYCSession& b) { return a.sessionID == b.sessionID; }
};

/// What a finished session yields.
struct KRSDK_API KYCCredentials {
  /// Empty when the connector sends none.
  Json::Object content;
  std::string credentialsType;

  static KYCCredentials decode(const Json& json);
};

/// Where a session stands.
struct KRSDK_API KYCSessionStatus {
  /// The numbers are the connector's.
  enum class Status {
    undefined = 0,
    created,
    preliminary,
    preliminarySuccess,
    preliminaryFailed,
    readyToCheck,
    analysing,
    analysingBiometry,
    biometryAnalyseFailed,
    biometryAnalyseSuccess,
    analysingOcr,
    ocrFailed,
    ocrSuccess,
    ocrApprovedByUser,
    ocrRejectedByUser,
    verifyingOcrResults,
    verificationDeclinedByUser,
    verificationFailed,
    verificationSuccess,
    analysedSuccessfully,
    analysisFailed,
    waitingForApprove,
    approved,
    declined,
    krkeyReady,
    krkeyRetrievingFailed,
    finished,
  };

  struct KRSDK_API Verifier {
    enum class Status { postponed, success, failed, started, credentialsRequested };

    std::optional<Status> verifierStatus;
    std::string name;

    static Verifier decode(const Json& json);
    Json encode() const;
  };

  Status status = Status::undefined;
  Date createdAt;
  std::optional<Date> updatedAt;
  std::optional<std::string> krSystemId;
  Json::Object appExtra;
  Json::Object deviceInfo;
  Json::Object analysesResults;
  std::optional<Verifier> verifier;
  /// Also absent if the connector sent malformed ones.
  std::optional<KYCCredentials> credentials;

  static KYCSessionStatus decode(const Json& json);
};

/// The connector's number for a stage, 0 to 26.
constexpr std::int64_t rawValue(KYCSessionStatus::Status status) { return static_cast<std::int64_t>(status); }
/// Nothing for a number that names no stage.
KRSDK_API std::optional<KYCSessionStatus::Status> kycSessionStatus(std::int64_t rawValue);

/// The connector's name for a verifier's state, such as "CREDS_REQUESTED".
KRSDK_API std::string_view rawValue(KYCSessionStatus::Verifier::Status status);
/// Nothing for a text that is no such name; the case counts.
KRSDK_API std::optional<KYCSessionStatus::Verifier::Status> verifierStatus(std::string_view rawValue);

/// One change of a session's status.
struct KRSDK_API KYCStatusHistoryItem {
  KYCSessionStatus::Status status = KYCSessionStatus::Status::undefined;
  /// The connector's code for why it changed.
  std::int64_t reason = 0;
  Date timestamp;

  /// The date has the connector's form, "2024-01-31 10:20:30.5 +0000".
  static KYCStatusHistoryItem decode(const Json& json);
  Json encode() const;

  bool operator==(const KYCStatusHistoryItem&) const = default;
};

}  // namespace krsdk

// Equal values hash alike, whatever order the connector listed an analyser's sources in.

template <>
struct std::hash<krsdk::KYCInfo::VerifierInfo> {
  std::size_t operator()(const krsdk::KYCInfo::VerifierInfo& verifier) const noexcept { return verifier.hash(); }
};

template <>
struct std::hash<krsdk::KYCInfo::OCRRetrieverInfo> {
  std::size_t operator()(const krsdk::KYCInfo::OCRRetrieverInfo& retriever) const noexcept { return retriever.hash(); }
};

template <>
struct std::hash<krsdk::KYCInfo::AnalyserInfo> {
  std::size_t operator()(const krsdk::KYCInfo::AnalyserInfo& analyser) const noexcept { return analyser.hash(); }
};
