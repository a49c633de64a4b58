#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/server/envelope.h"
#include "tests/support/server/records.h"

namespace krsdk::test::server {

/// One request, as a route sees it. Routes run one at a time.
struct Call {
  const HttpRequest& request;
  Records& records;
  int version;
  /// The server's own, for the links and key documents that it issues.
  std::string serverURL;
  /// The JSON body of a path request, or the "request" member of a legacy one.
  Json body = Json::object();
  /// The values of the route's `{placeholders}`. "user" is there for legacy requests too.
  std::map<std::string, std::string> arguments;

  /// The user whom the request is about; refuses an unknown one.
  UserRecord& user() const;
  /// A text member of the body; refuses a body without it.
  std::string text(const std::string& key) const { return body.at(key).get<std::string>(); }

  /// The time intervals of that length which a code made just now may name.
  std::array<std::int64_t, 3> currentIntervals(std::int64_t timeStep) const;
  /// Refuses a legacy request unless its "auth_code" is the user's over `items` and a current time interval.
  void requireAuthCode(const std::string& items) const;
};

/// Refuses a request of a version that names the key, where the server gives key indexes, unless it names `keyIndex`.
void requireKeyIndex(const Call& call, std::optional<std::int64_t> keyIndex);

using RouteHandler = HttpReply (*)(Call&);

enum class Access {
  Signed,  ///< The authorisation MAC of the user must cover the body.
  Open,    ///< For GET, and for a device that has no key yet.
};

/// A request of API version 3 and above.
struct PathRoute {
  std::string method;
  /// Beneath "jsonrequest_v3", like "{system}/users/{user}/events". "{system}" must be the server's.
  std::string pattern;
  RouteHandler handler;
  int minimumVersion = 3;
  Access access = Access::Signed;
};

/// A request of API version 1 or 2. All are signed.
struct LegacyRoute {
  std::string requestType;
  RouteHandler handler;
  /// Whose key signs the request.
  std::string (*userID)(const Call&) = [](const Call& call) { return call.text("user_id"); };
};

struct Router {
  std::vector<PathRoute> paths;
  std::vector<LegacyRoute> legacy;

  HttpReply dispatch(Call& call) const;
};

// One topic to a file.
void addEnrolmentRoutes(Router& router);
void addEventRoutes(Router& router);
void addOperationRoutes(Router& router);
void addRenewalRoutes(Router& router);
void addTransactionRoutes(Router& router);

}  // namespace krsdk::test::server
