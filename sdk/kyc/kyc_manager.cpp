#include <krsdk/kyc_manager.h>

#include "platform/base/files.h"
#include "platform/unicode.h"
#include "sdk/common/public_call.h"
#include "sdk/common/twin.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/kyc/kyc_json.h"
#include "sdk/kyc/request_signing.h"
#include "sdk/kyc/session_store.h"
#include "sdk/logging/log.h"
#include "sdk/models/user_json.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"

namespace krsdk {
namespace {

/// Sends a signed request to `path` beneath the session's own URL. With no `Output` the answer is not read.
template <typename Output>
Output ask(std::string_view logLine, const KYCSession& session, HTTPMethod method, PathComponents path) {
  logDebug(Category::ekyc, "{}", logLine);
  path.insert(path.begin(), session.sessionID);
  [[maybe_unused]] const Bytes answer = sendSignedRequest({method, session.kycConnectorURL, path}, session);
  if constexpr (!std::is_void_v<Output>) {
    return decodeResponse<Output>(answer);
  }
}

/// The same as a task. The texts are literals.
template <typename Output>
Task<Output> startAsking(std::string_view logLine, KYCSession session, HTTPMethod method, PathComponents path) {
  return startPublicTask([=] { return ask<Output>(logLine, session, method, path); });
}

Bytes readMedia(const std::filesystem::path& path) {
  try {
    if (auto content = readFileIfPresent(path)) {
      return *std::move(content);
    }
    throw std::filesystem::filesystem_error{"cannot open", path,
                                            std::make_error_code(std::errc::no_such_file_or_directory)};
  } catch (const std::exception& error) {
    logDebug(Category::ekyc, "Couldn't read media from URL. {}", error.what());
    throw;
  }
}

void upload(ByteView data, const std::string& extension, KYCMediaType type, const KYCSession& session) {
  logDebug(Category::ekyc, "Uploading media");
  const Request request{{HTTPMethod::post, session.kycConnectorURL, {session.sessionID, "upload_source"}},
                        kChallengeAndUploadVersion};
  request.upload({data, extension, std::string{rawValue(type)}, session.sessionKeypairLabel});
}

}  // namespace

std::vector<KYCSession> KRKYCManager::sessions() { return publicCall(loadSessions); }
void KRKYCManager::setSessions(const std::vector<KYCSession>& sessions) {
  publicCall([&] { storeSessions(sessions); });
}

Task<KYCInfo> KRKYCManager::getKYCInfo(std::string kycConnectorURL, TargetQueue targetQueue,
                                       Callback<KYCInfo> completion) {
  Task<KYCInfo> task = startPublicTask([=] {
    return decodeResponse<KYCInfo>(Request{{HTTPMethod::get, kycConnectorURL, {"info"}}, kConnectorVersion}.send());
  });
  if (completion) {
    deliver(task, std::move(targetQueue), std::move(completion));
  }
  return task;
}

void KRKYCManager::closeSession(const KYCSession& session) {
  logDebug(Category::ekyc, "Closing EKYC session");
  KeysManager::kyc.removeKeyPair(session.sessionKeypairLabel);
  forgetSessionHeaders(session);
  unregisterSession(session);
}

Task<void> KRKYCManager::declineSession(KYCSession session) {
  return startAsking<void>("Declining session", std::move(session), HTTPMethod::get, {"verification_declined"});
}

Task<KYCSessionStatus> KRKYCManager::getSessionStatus(KYCSession session) {
  return startAsking<KYCSessionStatus>("Getting EKYC session status", std::move(session), HTTPMethod::get,
                                       {"get_session_status"});
}

Task<std::vector<KYCStatusHistoryItem>> KRKYCManager::getStatusHistory(KYCSession session) {
  return startAsking<std::vector<KYCStatusHistoryItem>>("Getting EKYC statuses history", std::move(session),
                                                        HTTPMethod::get, {"get_status_history"});
}

Task<std::set<KYCMediaType>> KRKYCManager::getRequiredSources(KYCSession session) {
  return startAsking<std::set<KYCMediaType>>("Getting EKYC required sources", std::move(session), HTTPMethod::get,
                                             {"get_required_sources"});
}

Task<std::vector<std::string>> KRKYCManager::getVerifiers(KYCSession session) {
  return startAsking<std::vector<std::string>>("Getting verifiers list", std::move(session), HTTPMethod::get,
                                               {"get_verifiers"});
}

Task<void> KRKYCManager::uploadMedia(std::filesystem::path mediaURL, KYCMediaType type, KYCSession session) {
  return startPublicTask([=] {
    const std::string extension = mediaURL.extension();
    upload(readMedia(mediaURL), extension.empty() ? extension : extension.substr(1), type, session);
  });
}

Task<void> KRKYCManager::uploadMedia(Bytes data, std::string extension, KYCMediaType type, KYCSession session) {
  return startPublicTask([=, data = std::move(data)] { upload(data, extension, type, session); });
}

Task<void> KRKYCManager::startValidation(KYCSession session, KYCInfo::VerifierInfo verifier) {
  return startPublicTask([=] {
    logDebug(Category::ekyc, "Start validation");
    sendSignedRequest({HTTPMethod::get,
                       session.kycConnectorURL,
                       {"verifiers", unicodeLowercased(verifier.name), "start_validation"},
                       {{"session_id", session.sessionID}}},
                      session);
  });
}

Task<Json::Object> KRKYCManager::getOCRResults(KYCSession session) {
  return startAsking<Json::Object>("Getting OCR results", std::move(session), HTTPMethod::get, {"get_ocr_results"});
}

Task<void> KRKYCManager::approveOCRResults(KYCSession session) {
  return startAsking<void>("Approving OCR results", std::move(session), HTTPMethod::post,
                           {"user_ocr_decision", "approve"});
}

Task<void> KRKYCManager::declineOCRResults(KYCSession session) {
  return startAsking<void>("Declining OCR results", std::move(session), HTTPMethod::post,
                           {"user_ocr_decision", "decline"});
}

Task<KRUser> KRKYCManager::getKRUser(KYCSession session) {
  return startPublicTask([=] {
    KRUser user = ask<KRUser>("Getting KRUser", session, HTTPMethod::get, {"get_krkey"});
    holdPlainKeys(user);
    return user;
  });
}

}  // namespace krsdk
