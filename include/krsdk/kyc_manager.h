#pragma once

#include <filesystem>

#include <krsdk/kyc_error.h>
#include <krsdk/kyc_models.h>
#include <krsdk/task.h>
#include <krsdk/user.h>

namespace krsdk {

/// Verifies a person's identity at a KYC connector, and yields a user at the end.
///
/// A task fails with `KRServerError` if the connector refuses, `DecodingError` or `invalidJSON` if its answer is
/// malformed, `URLError` if there is none, and `secureEnclaveError` if the session has been closed.
class KRSDK_API KRKYCManager {
 public:
  KRKYCManager() = delete;

  /// The sessions that have been started and not closed, oldest first. They survive a restart. A stored session that
  /// this version cannot read, such as one that needs a medium that it does not know, is left out but stays stored.
  static std::vector<KYCSession> sessions();
  /// Replaces the stored sessions that this version can read; it neither closes nor destroys the keys of sessions that
  /// it leaves out.
  static void setSessions(const std::vector<KYCSession>& sessions);

  /// What the connector offers. If there is a `completion`, it receives the result too.
  static Task<KYCInfo> getKYCInfo(std::string kycConnectorURL, TargetQueue targetQueue = {},
                                  Callback<KYCInfo> completion = {});

  /// Starts a session from the text of a KYC QR code. Fails with `invalidJSON` if that names no connector.
  static Task<KYCSession> startSession(std::string kycInfoJSON, std::optional<std::string> deviceToken,
                                       KYCSessionParameters parameters);
  /// Starts a session with a new key pair, and adds it to `sessions`. A failure leaves nothing behind.
  static Task<KYCSession> startSession(std::string kycConnectorURL, std::optional<std::string> systemID,
                                       KYCSessionParameters parameters, std::optional<Json::Object> appExtra,
                                       std::optional<std::string> deviceToken);

  /// Forgets the session and destroys its key. The connector is not told. Never fails.
  static void closeSession(const KYCSession& session);
  /// Tells the connector that the person gives up. The session stays open on this device.
  static Task<void> declineSession(KYCSession session);

  /// Where the session stands at the connector, and the states it has passed through.
  static Task<KYCSessionStatus> getSessionStatus(KYCSession session);
  static Task<std::vector<KYCStatusHistoryItem>> getStatusHistory(KYCSession session);
  /// The media that are still missing.
  static Task<std::set<KYCMediaType>> getRequiredSources(KYCSession session);
  /// The names of the session's verifiers.
  static Task<std::vector<std::string>> getVerifiers(KYCSession session);

  /// Fails with `FileError`, and sends nothing, if the file cannot be read.
  static Task<void> uploadMedia(std::filesystem::path mediaURL, KYCMediaType type, KYCSession session);
  /// `extension` has no dot.
  static Task<void> uploadMedia(Bytes data, std::string extension, KYCMediaType type, KYCSession session);

  /// Asks the verifier, one of `getVerifiers`, to check what has been uploaded.
  static Task<void> startValidation(KYCSession session, KYCInfo::VerifierInfo verifier);

  /// What was read from the documents, for the person to approve or decline.
  static Task<Json::Object> getOCRResults(KYCSession session);
  /// The person's answer to them.
  static Task<void> approveOCRResults(KYCSession session);
  static Task<void> declineOCRResults(KYCSession session);

  /// The user that a successful session yields; go on with it as with an imported one.
  static Task<KRUser> getKRUser(KYCSession session);
};

}  // namespace krsdk
