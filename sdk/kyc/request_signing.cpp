#include "sdk/kyc/request_signing.h"

#include "platform/base/byte_order.h"
#include "platform/base/immortal.h"
#include "platform/base/random.h"
#include "platform/services.h"
#include "sdk/common/settings.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/logging/log.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"

namespace krsdk {
namespace {

constexpr std::size_t kSaltSize = 32;

struct KYCChallenge {
  Bytes data;
  double expires = 0;  ///< In seconds since 1970.
};

KYCChallenge fromJson(const JsonDecoder& json, As<KYCChallenge>) {
  return {json.required<Bytes>("challenge"), json.required<double>("validity")};
}

/// Whoever has these can act for the session until they expire.
struct KYCSessionHeaders {
  SecretBytes salt;
  SecretBytes signature;
  double expires = 0;
};

struct HeaderCache {
  /// The session ID is the connector's choice: keyed by that, one connector could name another's session and be sent
  /// its proof.
  std::map<std::string, KYCSessionHeaders> byKeyLabel;
  /// Headers are not kept if this has moved while they were calculated, so that none outlive their session.
  std::uint64_t sessionsClosed = 0;
};

Atomic<HeaderCache>& sessionHeaders() {
  static Immortal<Atomic<HeaderCache>> cache;
  return *cache;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (sessionHeaders(), true);

SecretBytes drawSalt() {
  try {
    return randomSecret(kSaltSize);
  } catch (const std::system_error&) {
    throw KRError{KRError::internalError};
  }
}

KYCSessionHeaders calculateHeaders(const KYCChallenge& challenge, const KYCSession& session) {
  logDebug(Category::ekyc, "Calculating EKYC headers");
  const std::uint64_t closedBefore = sessionHeaders().load().sessionsClosed;
  const KeyPair keys = KeysManager::kyc.retrieveKeyPair(session.sessionKeypairLabel, settings().accessGroup.load());
  logDebug(Category::ekyc, "Public key: {}", der(keys.publicKey));

  const SecretBytes salt = drawSalt();
  logDebug(Category::ekyc, "Salt: {}", kWithheld);
  const SecretBytes data{concat(challenge.data, salt.view())};
  logDebug(Category::ekyc, "Data To Sign: {}", kWithheld);
  const SecretBytes signature{sign(keys.privateKey, data.view(), SignatureAlgorithm::MessageX962SHA256)};
  logDebug(Category::ekyc, "Signature: {}", kWithheld);

  KYCSessionHeaders headers{salt, signature, challenge.expires};
  sessionHeaders().update([&](HeaderCache& cache) {
    if (cache.sessionsClosed == closedBefore) {
      cache.byKeyLabel[session.sessionKeypairLabel] = headers;
    }
  });
  return headers;
}

KYCSessionHeaders getChallenge(const KYCSession& session) {
  logDebug(Category::ekyc, "Getting challenge for session {}", session.sessionID);
  const auto cache = sessionHeaders().load().byKeyLabel;
  if (const auto cached = cache.find(session.sessionKeypairLabel);
      cached != cache.end() && cached->second.expires > timeIntervalSince1970(platform::deviceTime())) {
    logDebug(Category::ekyc, "Using current challenge");
    return cached->second;
  }
  logDebug(Category::ekyc, "Creating the new challenge");
  const Request request{{HTTPMethod::get, session.kycConnectorURL, {session.sessionID, "get_challenge"}},
                        kChallengeAndUploadVersion};
  return calculateHeaders(decodeResponse<KYCChallenge>(request.send(Logging::sensitive)), session);
}

}  // namespace

Bytes sendSignedRequest(const Endpoint& endpoint, const KYCSession& session) {
  const KYCSessionHeaders proof = getChallenge(session);
  Request request{endpoint, kConnectorVersion};
  request.headers.set("KR-Signature", base64String(proof.signature.view()));
  request.headers.set("KR-Salt", base64String(proof.salt.view()));
  return request.send(Logging::sensitive);
}

void forgetSessionHeaders(const KYCSession& session) {
  sessionHeaders().update([&](HeaderCache& cache) {
    cache.byKeyLabel.erase(session.sessionKeypairLabel);
    ++cache.sessionsClosed;
  });
}

}  // namespace krsdk
