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

// Whoever holds a header that vouches for the sender, or a body with a secret or the device's data, is as good as the
// sender at the server, and a redirect is a server's word, not the bank's: a request that carries either keeps to its
// origin. So each is set in one place, which judges it.

void setHeader(URLRequest& request, std::string name, std::string value) {
  if (isSecretHeader(name)) {
    request.keepsToItsOrigin = true;
  }
  request.headers.set(std::move(name), std::move(value));
}

/// Each body that the SDK makes holds a secret or the device's data, but the bare one for a server that a code names.
void setBody(URLRequest& request, std::vector<URLRequest::BodyPart> body, Redirects redirects) {
  if (redirects == Redirects::withinOrigin) {
    request.keepsToItsOrigin = true;
  }
  request.body = std::move(body);
}

void addHeaders(URLRequest& request, const HTTPHeaders& more) {
  for (const auto& [name, value] : more.fields()) {
    const auto present = request.headers.find(name);
    setHeader(request, name, present ? *present + ',' + value : value);
  }
}

URLRequest makeURLRequest(const Request& request, const Json& body, Redirects redirects = Redirects::withinOrigin) {
  URLRequest made = bareURLRequest(request.endpoint);
  setHeader(made, "Content-Type", "application/json; charset=utf-8");
  addHeaders(made, request.headers);
  if (request.endpoint.method() != HTTPMethod::get) {
    setBody(made, {{.bytes = toBytes(body.dump())}}, redirects);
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
  setHeader(made, request.version < kFirstPathVersion ? "Authorization" : "KR-Authorization",
            authorizationMAC(request, made.body.front().bytes));
  if (requestID) {
    setHeader(made, "KR-Request-Id", *requestID);
  }
  return made;
}

URLRequest makeMultipartRequest(const Request& request, const Upload& file) {
  const KeyPair keyPair = KeysManager::kyc.retrieveKeyPair(file.sessionKeypairLabel, settings().accessGroup.load());
  const Bytes signature = sign(keyPair.privateKey, file.data, SignatureAlgorithm::MessageX962SHA256);
  MultipartForm form = makeMultipartForm(file.data, file.fileExtension);
  URLRequest made = bareURLRequest(request.endpoint);
  setBody(made, std::move(form.body), Redirects::withinOrigin);
  setHeader(made, "Content-Type", form.contentType);
  setHeader(made, "Accept-Charset", "UTF-8");
  setHeader(made, "KR-Signature", base64String(signature));
  setHeader(made, "KR-Source-Type", file.sourceType);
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

Bytes Request::perform(Logging logging, Redirects redirects) const {
  requirePresentUser(*this);
  return exchange(makeURLRequest(*this, ownMembers(*this), redirects), logging);
}

std::filesystem::path Request::download(const KRTransaction& transaction) const {
  requirePresentUser(*this);
  const URLRequest request = makeSignedRequest(*this);
  log(Logging::debug, requestLogText(request));
  const Downloader downloader{binaryDataFileName(transaction)};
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
