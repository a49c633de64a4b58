#include "sdk/network/server_version.h"

#include <map>
#include <utility>

#include <krsdk/error.h>

#include "platform/base/atomic.h"
#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "platform/json_coding.h"
#include "platform/url_tasks.h"
#include "sdk/common/settings.h"
#include "sdk/logging/log.h"
#include "sdk/network/endpoint.h"
#include "sdk/network/response.h"

namespace krsdk {
namespace {

constexpr double kProbeTimeout = 60;
constexpr std::int64_t kLegacyVersionsNewestFirst[] = {2, 1};

/// A system ID and a server's URL. Any QR code can name a system, so by the ID alone one could send the signed requests
/// of all its users elsewhere.
using ServerKey = std::pair<std::string, std::string>;
using Contexts = std::map<ServerKey, InteractionContext>;

/// Looked up by every request, in a forked child too.
Atomic<Contexts, ForkSafeMutex>& serverVersionCache() {
  static Immortal<Atomic<Contexts, ForkSafeMutex>> cache;
  return *cache;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (serverVersionCache(), true);

std::optional<InteractionContext> cachedContext(const ServerKey& key) {
  return serverVersionCache().update([&](const Contexts& contexts) {
    const auto found = contexts.find(key);
    return found == contexts.end() ? std::nullopt : std::optional{found->second};
  });
}

DataResponse probe(const std::string& url) {
  logDebug(Category::network, "Checking {}", url);
  return runDataTask(*settings().urlSession.load(), {.url = url, .timeoutInterval = kProbeTimeout});
}

/// The version that the server declares, with whatever status. Legacy servers have no health check, and each fails it
/// in a way of its own.
std::optional<std::int64_t> checkHealth(const std::string& baseURL) {
  try {
    const Json health = Json::parse(asText(probe(appendingPathComponents(baseURL, {"health_check"})).body));
    return JsonDecoder{health}.required<std::int64_t>("kr_api_version");
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

/// The endpoint wants a POST, so even a refusal proves that it is there.
bool checkLegacyEndpoint(const std::string& baseURL, std::int64_t version) {
  return probe(requestsURL(baseURL, version)).response.statusCode != kStatusNotFound;
}

std::int64_t discoverVersion(const std::string& baseURL) {
  if (const auto declared = checkHealth(baseURL)) {
    return *declared;
  }
  for (const std::int64_t version : kLegacyVersionsNewestFirst) {
    if (checkLegacyEndpoint(baseURL, version)) {
      return version;
    }
  }
  throw KRError{KRError::endpointUnavailable};
}

}  // namespace

InteractionContext getServerVersion(const std::string& systemID, const std::string& baseURL) {
  logDebug(Category::network, "Getting server version for {}", systemID);
  const ServerKey key{systemID, baseURL};
  if (const auto cached = cachedContext(key)) {
    logDebug(Category::network, "Using cached version: {}", cached->description());
    return *cached;
  }
  InteractionContext context{baseURL, discoverVersion(baseURL)};
  logDebug(Category::network, "Found version: {}", context.version);
  serverVersionCache().update([&](Contexts& contexts) { contexts.insert_or_assign(key, context); });
  return context;
}

}  // namespace krsdk
