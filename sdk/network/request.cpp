#include "sdk/network/request.h"

#include "platform/url_tasks.h"
#include "sdk/common/settings.h"
#include "sdk/crypto/cryptor.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/logging/log.h"
#include "sdk/models/binary_data_cache.h"
#include "sdk/network/downloader.h"
#include "sdk/network/log_text.h"
#include "sdk/network/multipart.h"
#include "sdk/network/request_body.h"
#include "sdk/network/response.h"
#include "sdk/storage/user_presence.h"

namespace krsdk {
namespace {

constexpr Version kWithRequestID{.min = 6};

/// A request without body or headers.
URLRequest bareURLRequest(const Endpoint& endpoint) {
  return {.url = endpoint.url(),
          .method = std::string{rawValue(endpoint.method())},
          .timeoutInterval = settings().requestsTimeoutInterval};
}

void addHeaders(URLRequest& request, const HTTPHeaders& more) {
  for (const auto& [name, value] : more.fields()) {
    const auto present = request.headers.find(name);
    request.headers.set(name, present ? *present + ',' + value : value);
  }
}

URLRequest makeURLRequest(const Request& request, const Json& body) {
  URLRequest made = bareURLRequest(request.endpoint);
  made.headers.set("Content-Type", "application/json; charset=utf-8");
  addHeaders(made, request.headers);
  if (request.endpoint.method() != HTTPMethod::get) {
    made.body.push_back({.bytes = toBytes(body.dump())});
  }
  return made;
}

/// Covers the body alone, neither the URL nor the method.
std::string authorizationMAC(const Request& request, ByteView encodedBody) {
  const KRUser& user = *request.user;
  const CryptorProtocol& cryptor = cryptorFor(user);
  const SecretBytes kAuth = request.removedUserAuthKey ? *request.removedUserAuthKey : cryptor.authKey(user);
  logSensitive(Category::network, "Kauth: {}", kWithheld);
  const Bytes digest = cryptor.hash(encodedBody);
  logDebug(Category::network, "Hash: {}", digestLogText(digest, encodedBody));
  const Bytes mac = cryptor.hmac(digest, kAuth);
  logDebug(Category::network, "Authorization: {}", kWithheld);
  return hexString(mac);
}

std::optional<std::string> eventID(const Json::Object& body) {
  const Json* event = body.find("event");
  return event ? JsonDecoder{*event}.lenient<std::string>("device_event_id") : std::nullopt;
}

URLRequest makeSignedRequest(const Request& request) {
  Json::Object body = assembleBody(request);
  if (!request.user || request.endpoint.method() == HTTPMethod::get) {
    return makeURLRequest(request, std::move(body));
  }
  addUserParameters(body, *request.user, request.version);
  const auto requestID = kWithRequestID.contains(request.version) ? eventID(body) : std::nullopt;

  // The body is serialised once, so the bytes that are signed are the bytes that are sent.
  URLRequest made = makeURLRequest(request, std::move(body));
  made.headers.set(request.version < kFirstPathVersion ? "Authorization" : "KR-Authorization",
                   authorizationMAC(request, made.body.front().bytes));
  // Whoever holds the authorization and the body is as good as the user at the bank: a redirect is a server's word,
  // not the bank's, and may not take them elsewhere.
  made.keepsToItsOrigin = true;
  if (requestID) {
    made.headers.set("KR-Request-Id", *requestID);
  }
  return made;
}

URLRequest makeMultipartRequest(const Request& request, const Upload& file) {
  const KeyPair keyPair = KeysManager::kyc.retrieveKeyPair(file.sessionKeypairLabel, settings().accessGroup.load());
  const Bytes signature = sign(keyPair.privateKey, file.data, SignatureAlgorithm::MessageX962SHA256);
  MultipartForm form = makeMultipartForm(file.data, file.fileExtension);
  URLRequest made = bareURLRequest(request.endpoint);
  made.body = std::move(form.body);
  made.headers.set("Content-Type", form.contentType);
  made.headers.set("Accept-Charset", "UTF-8");
  made.headers.set("KR-Signature", base64String(signature));
  made.headers.set("KR-Source-Type", file.sourceType);
  addHeaders(made, request.headers);
  return made;
}

void log(Logging logging, const std::string& text) {
  if (logging == Logging::sensitive) {
    logSensitive(Category::network, "{}", text);
  } else {
    logDebug(Category::network, "{}", text);
  }
}

/// Checked just before the request is made, since a removal waits for the work in which it goes.
void requirePresentUser(const Request& request) {
  if (request.user && !request.removedUserAuthKey) {
    ActingFor::requirePresent(*request.user);
  }
}

Bytes exchange(const URLRequest& request, Logging logging) {
  log(logging, requestLogText(request));
  DataResponse answer = runDataTask(*settings().urlSession.load(), request);
  log(logging, responseLogText(answer.response, answer.body));
  if (answer.response.statusCode != kStatusOK) {
    throwServerError(answer.body);
  }
  return std::move(answer.body);
}

}  // namespace

Bytes Request::send(Logging logging) const {
  requirePresentUser(*this);
  return exchange(makeSignedRequest(*this), logging);
}

Bytes Request::perform(Logging logging) const {
  requirePresentUser(*this);
  return exchange(makeURLRequest(*this, ownMembers(*this)), logging);
}

std::filesystem::path Request::download(const KRTransaction& transaction) const {
  requirePresentUser(*this);
  const URLRequest request = makeSignedRequest(*this);
  log(Logging::debug, requestLogText(request));
  const Downloader downloader{binaryDataFileName(transaction.systemID, transaction.transactionID)};
  const auto [response, file] = downloader.download(request);
  log(Logging::debug, responseLogText(response, file));
  if (!file) {
    throw KRServerError{KRServerError::undefined};
  }
  shareBinaryDataName(transaction);
  return transaction.storedBinaryDataURL().value_or(*file);
}

void Request::upload(const Upload& file) const {
  requirePresentUser(*this);
  const URLRequest request = makeMultipartRequest(*this, file);
  log(Logging::debug, "Multipart uploading");
  exchange(request, Logging::debug);
}

Request userRequest(const InteractionContext& context, const KRUser& user, const PathComponents& path, Json body) {
  const std::string userURL = appendingPathComponents(context.baseURL, {user.systemID, "users", user.userID});
  return {
      .endpoint = {HTTPMethod::post, userURL, path}, .version = context.version, .user = user, .body = std::move(body)};
}

}  // namespace krsdk
