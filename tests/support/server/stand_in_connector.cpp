#include "tests/support/server/stand_in_connector.h"

#include "tests/support/server/crypto.h"
#include "tests/support/server/envelope.h"

namespace krsdk::test::server {
namespace {

constexpr int kCreated = 1;
constexpr int kReadyToCheck = 5;
constexpr int kOcrSuccess = 12;
constexpr int kOcrRejectedByUser = 14;
constexpr int kDeclinedByUser = 16;
constexpr int kKeyReady = 24;

constexpr const char* kSomeDate = "2024-01-31 10:20:30.5 +0300";

constexpr const char* kCapabilities = R"({
  "available_verifiers": [{"name": "Registry", "preliminary_ready": true}],
  "available_ocr_retrievers": [{"type": "passport"}],
  "available_analysers": [{"type": "liveness", "required_sources": ["PHOTO_SELFIE", "PHOTO_PASSPORT_PAGE_2"],
                           "preliminary_only": false, "preliminary_stage": true}]})";

std::string binaryHeader(const HttpRequest& request, std::string_view name) {
  return fromBase64(request.header(name).value_or("")).value_or("");
}

void requireSignature(const std::string& publicKey, const std::string& message, const HttpRequest& request) {
  require(verifyMessage(Family::Ecdsa, publicKey, message, binaryHeader(request, "KR-Signature")),
          ErrorCode::KycSignatureIsInvalid, "The signature does not verify");
}

/// The one file of a form.
std::string fileOf(const HttpRequest& request) {
  const std::string type = request.header("Content-Type").value_or("");
  const std::size_t start = request.body.find("\r\n\r\n");
  const std::size_t end = request.body.rfind("\r\n--" + type.substr(type.find('=') + 1));
  require(start < end && end != std::string::npos, ErrorCode::RequestError, "The form is malformed");
  return request.body.substr(start + 4, end - start - 4);
}

}  // namespace

StandInConnector::StandInConnector(std::string keyDocument)
    : keyDocument_{std::move(keyDocument)}, listener_{[this](const HttpRequest& request) {
        return replyOf([&] { return serve(request); });
      }} {}

HttpReply StandInConnector::serve(const HttpRequest& request) {
  const std::scoped_lock lock{mutex_};
  const std::vector<std::string> path = request.segments();
  require(!path.empty(), ErrorCode::RequestError, "No such path");
  const std::string action = request.method + " " + path.back();
  if (action == "GET info") {
    return answer("info", Json::parse(kCapabilities));
  }
  if (action == "POST create_session") {
    return createSession(request);
  }

  const bool idInQuery = request.target.starts_with("/verifiers/registry/start_validation?session_id=");
  const auto found = sessions_.find(idInQuery ? request.target.substr(request.target.find('=') + 1) : path.front());
  require(found != sessions_.end(), ErrorCode::KycSessionNotExists, "No such session");
  Session& session = found->second;
  if (action == "GET get_challenge") {
    session.challenges.push_back(randomBytes(16));
    return answer("challenge", {{"challenge", toBase64(session.challenges.back())},
                                {"validity", kValidityStep * static_cast<double>(session.challenges.size())}});
  }
  if (action == "POST upload_source") {
    return receiveUpload(session, request);
  }

  const std::string salt = binaryHeader(request, "KR-Salt");
  require(!session.challenges.empty() && salt.size() == 32, ErrorCode::KycSignatureIsInvalid,
          "No challenge or no salt");
  requireSignature(session.publicKey, session.challenges.back() + salt, request);
  return serveSigned(session, action);
}

HttpReply StandInConnector::createSession(const HttpRequest& request) {
  const Json body = Json::parse(request.body);
  const std::string id = toHex(randomBytes(8));
  const Session& session =
      sessions_[id] = {.publicKey = fromBase64(body.at("public_key").get<std::string>()).value_or(""),
                       .missingSources = {"PHOTO_PASSPORT_PAGE_2", "PHOTO_SELFIE"},
                       .history = {kCreated}};
  return answer("session", {{"kyc_session_id", id},
                            {"verifiers", body.value("verifiers", Json::array())},
                            {"required_sources", session.missingSources},
                            {"ocr_retriever", body.value("ocr_retriever", Json{})},
                            {"kycConnectorURL", "http://elsewhere.invalid"}});
}

HttpReply StandInConnector::receiveUpload(Session& session, const HttpRequest& request) {
  requireSignature(session.publicKey, fileOf(request), request);
  session.missingSources.erase(request.header("KR-Source-Type").value_or(""));
  if (session.missingSources.empty()) {
    session.history.push_back(kReadyToCheck);
  }
  return accepted();
}

HttpReply StandInConnector::serveSigned(Session& session, const std::string& action) const {
  const auto requireStatus = [&](int status) {
    require(session.history.back() == status, ErrorCode::KycSessionStatusInvalid, "Not at this stage");
  };
  const auto advance = [&](int from, int to) {
    requireStatus(from);
    session.history.push_back(to);
    return accepted();
  };
  const std::map<std::string, std::function<HttpReply()>> routes{
      {"GET get_session_status",
       [&] {
         return answer("status", {{"status", session.history.back()}, {"created_at", kSomeDate}});
       }},
      {"GET get_status_history",
       [&] {
         Json items = Json::array();
         for (const int status : session.history) {
           items.push_back({{"status", status}, {"reason", 0}, {"timestamp", kSomeDate}});
         }
         return answer("history", items);
       }},
      {"GET get_required_sources", [&] { return answer("sources", session.missingSources); }},
      {"GET get_verifiers", [&] { return answer("verifiers", Json::array({"Registry"})); }},
      {"GET start_validation", [&] { return advance(kReadyToCheck, kOcrSuccess); }},
      {"GET get_ocr_results",
       [&] {
         return answer("ocr_results", {{"surname", "Ivanova"}});
       }},
      {"POST approve", [&] { return advance(kOcrSuccess, kKeyReady); }},
      {"POST decline", [&] { return advance(kOcrSuccess, kOcrRejectedByUser); }},
      {"GET verification_declined", [&] { return advance(session.history.back(), kDeclinedByUser); }},
      {"GET get_krkey",
       [&] {
         requireStatus(kKeyReady);
         return answer("krkey", Json::parse(keyDocument_));
       }},
  };
  require(routes.contains(action), ErrorCode::RequestError, "No such path");
  return routes.at(action)();
}

}  // namespace krsdk::test::server
