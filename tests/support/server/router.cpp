#include "tests/support/server/router.h"

#include <algorithm>
#include <ctime>
#include <span>

#include "tests/support/server/tlv.h"

namespace krsdk::test::server {
namespace {

constexpr int kFirstPathVersion = 3;
constexpr int kFirstTimedVersion = 4;
constexpr int kFirstIndexedVersion = 5;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;

using Segments = std::span<const std::string>;

HttpReply notFound() { return {kNotFound, "<html><body>Not found</body></html>"}; }

/// The values of the pattern's placeholders, if the path fits it.
std::optional<std::map<std::string, std::string>> match(const std::string& pattern, Segments path) {
  const std::vector<std::string> expected = HttpRequest{.target = "/" + pattern}.segments();
  if (expected.size() != path.size()) {
    return std::nullopt;
  }
  std::map<std::string, std::string> arguments;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (expected[at].starts_with('{')) {
      arguments[expected[at].substr(1, expected[at].size() - 2)] = path[at];
    } else if (expected[at] != path[at]) {
      return std::nullopt;
    }
  }
  return arguments;
}

void requireOwnSystem(const Call& call, const std::string& systemID) {
  require(systemID == call.records.systemID, ErrorCode::SystemNotFound, "No system " + systemID);
}

void requireAuthorization(const Call& call) {
  const UserRecord& user = call.user();
  const auto macUnder = [&](const std::string& kAuth) {
    return toHex(hmac(user.family, kAuth, hash(user.family, call.request.body)));
  };
  const auto header = call.request.header(call.version < kFirstPathVersion ? "Authorization" : "KR-Authorization");
  const bool underReplacedKeys = std::any_of(user.replacedAuthKeys.begin(), user.replacedAuthKeys.end(),
                                             [&](const std::string& kAuth) { return header == macUnder(kAuth); });
  require(!underReplacedKeys, ErrorCode::HttpAuthCodeInvalid, std::string{kUnderReplacedKeys});
  require(!user.renewedKeys || header != macUnder(user.renewedKeys->kAuth), ErrorCode::HttpAuthCodeInvalid,
          std::string{kUnderUnregisteredKeys});
  require(header == macUnder(user.kAuth), ErrorCode::HttpAuthCodeInvalid, "The MAC does not cover the body");
  require(call.version < kFirstTimedVersion || call.body.at("time_interval").is_number_integer(),
          ErrorCode::JsonRequestIncorrect, "The time interval is no integer");
  requireKeyIndex(call, user.keyIndex);
}

HttpReply dispatchPath(const std::vector<PathRoute>& routes, Call& call, Segments path) {
  for (const PathRoute& route : routes) {
    const auto arguments = match(route.pattern, path);
    if (!arguments || route.method != call.request.method || call.version < route.minimumVersion) {
      continue;
    }
    call.arguments = *arguments;
    if (call.arguments.contains("system")) {
      requireOwnSystem(call, call.arguments.at("system"));
    }
    if (route.method != "GET") {
      call.body = Json::parse(call.request.body);
    }
    if (route.access == Access::Signed) {
      requireAuthorization(call);
    }
    return route.handler(call);
  }
  return notFound();
}

HttpReply dispatchLegacy(const std::vector<LegacyRoute>& routes, Call& call) {
  if (call.request.method != "POST") {
    return {kMethodNotAllowed};
  }
  const Json envelope = Json::parse(call.request.body);
  const std::string schema = "korvane-request-schema-v" + std::to_string(call.version) + ".json";
  require(envelope.at("$schema") == schema && envelope.at("request_version") == call.version,
          ErrorCode::JsonSchemeNotSupported, "This server reads " + schema);
  const std::string type = envelope.at("request_type");
  const auto route =
      std::find_if(routes.begin(), routes.end(), [&](const LegacyRoute& known) { return known.requestType == type; });
  require(route != routes.end(), ErrorCode::NotSupported, "No request " + type);

  call.body = envelope.at("request");
  if (call.body.contains("system_id")) {
    requireOwnSystem(call, call.text("system_id"));
  }
  call.arguments["user"] = route->userID(call);
  requireAuthorization(call);
  return route->handler(call);
}

}  // namespace

void requireKeyIndex(const Call& call, std::optional<std::int64_t> keyIndex) {
  if (call.version >= kFirstIndexedVersion && keyIndex) {
    require(call.body.value("key_index", Json{}) == *keyIndex, ErrorCode::KeyIndexWrong,
            "The key index is not that of the key in use");
  }
}

UserRecord& Call::user() const {
  const auto found = records.users.find(arguments.at("user"));
  require(found != records.users.end(), ErrorCode::UserNotFound, "No user " + arguments.at("user"));
  return found->second;
}

std::array<std::int64_t, 3> Call::currentIntervals(std::int64_t timeStep) const {
  const std::int64_t current = records.pinnedTime.value_or(std::time(nullptr)) / timeStep;
  return {current, current - 1, current + 1};
}

void Call::requireAuthCode(const std::string& items) const {
  const UserRecord& signer = user();
  const auto intervals = currentIntervals(signer.authCodeTimeStep);
  const bool valid = std::any_of(intervals.begin(), intervals.end(), [&](std::int64_t interval) {
    return text("auth_code") == toHex(hmac(signer.family, signer.kAuth, items + timeIntervalItem(interval)));
  });
  require(valid, ErrorCode::WrongAuthCode, "The authentication code is wrong");
}

HttpReply Router::dispatch(Call& call) const {
  const std::vector<std::string> segments = call.request.segments();
  const std::string endpoint = "jsonrequest_v" + std::to_string(std::min(call.version, kFirstPathVersion));
  if (call.version < kFirstPathVersion) {
    return segments == std::vector{endpoint} ? replyOf([&] { return dispatchLegacy(legacy, call); }) : notFound();
  }
  if (segments == std::vector<std::string>{"health_check"}) {
    return {.body = Json{{"kr_api_version", call.version}, {"status", "ok"}}.dump()};
  }
  if (segments.empty() || segments.front() != endpoint) {
    return notFound();
  }
  return replyOf([&] { return dispatchPath(paths, call, Segments{segments}.subspan(1)); });
}

}  // namespace krsdk::test::server
