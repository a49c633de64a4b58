#pragma once

#include <krsdk/bytes.h>

namespace krsdk {

/// Where the certificate for a user's key stands.
struct KRCertificateInfo {
  enum class Status { undefined, requestInfoCreated, requestCreated, issued, issueError, revoked, expired };

  std::optional<Bytes> certificateRequest;
  std::optional<Bytes> certificate;
  Status status = Status::undefined;

  bool operator==(const KRCertificateInfo&) const = default;
};

/// The server's name for a status, such as "CERT_ISSUED".
KRSDK_API std::string_view rawValue(KRCertificateInfo::Status status);
/// Nothing for a text that is no such name.
KRSDK_API std::optional<KRCertificateInfo::Status> certificateStatus(std::string_view rawValue);

}  // namespace krsdk
