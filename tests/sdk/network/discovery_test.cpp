#include <gmock/gmock.h>

#include <krsdk/facade.h>
#include <krsdk/url_session.h>

#include "sdk/network/interaction.h"
#include "sdk/network/server_version.h"
#include "tests/support/expect_error.h"
#include "tests/support/server/stand_in_server.h"

namespace krsdk::test {
namespace {

using server::StandInServer;
using Targets = std::vector<std::string>;

/// What the server was asked since the last call.
Targets takeTargets(StandInServer& server) {
  Targets targets;
  for (const server::HttpRequest& request : server.http().requests()) {
    targets.push_back(request.target);
  }
  server.http().forgetRequests();
  return targets;
}

TEST(Discovery, AsksEachServerOnceEvenForTheSameSystem) {
  struct {
    StandInServer server;
    std::string endpoint;
    Targets probes;
  } cases[] = {
      {StandInServer{7}, "/jsonrequest_v3", {"/health_check"}},
      {StandInServer{2}, "/jsonrequest_v2", {"/health_check", "/jsonrequest_v2"}},
      {StandInServer{1}, "/jsonrequest_v1", {"/health_check", "/jsonrequest_v2", "/jsonrequest_v1"}},
  };
  for (const bool cached : {false, true}) {
    for (auto& [server, endpoint, probes] : cases) {
      const InteractionContext context = getServerVersion("s1", server.url());
      EXPECT_EQ(context.version, server.version());
      EXPECT_EQ(context.baseURL, server.url() + endpoint);
      EXPECT_EQ(takeTargets(server), cached ? Targets{} : probes);
    }
  }
}

TEST(Discovery, ReadsTheBodyOfTheHealthCheckAndTheStatusOfALegacyEndpoint) {
  StandInServer server{1};
  server.http().answer("health_check", {500, R"({"kr_api_version":12})"});
  EXPECT_EQ(getServerVersion("declared", server.url()).version, 12);

  server.http().drop("health_check");
  server.http().answer("jsonrequest_v2", {500});
  EXPECT_EQ(getServerVersion("failing", server.url()).version, 2);
}

TEST(Discovery, RemembersNoFailure) {
  StandInServer server{7};
  for (const std::string health : {"<html>", "[7]", R"({"kr_api_version":"7"})"}) {
    server.http().answer("health_check", {200, health});
    EXPECT_KRERROR(getServerVersion("s1", server.url()), endpointUnavailable);
  }

  takeTargets(server);
  server.http().drop("", 2);
  EXPECT_THROW(getServerVersion("s1", server.url()), URLError);
  EXPECT_EQ(takeTargets(server), (Targets{"/health_check", "/jsonrequest_v2"}));

  EXPECT_EQ(getServerVersion("s1", server.url()).version, 7);
}

struct VersionInteraction {
  static constexpr Version compatibleVersion{.min = 4, .max = 5};

  std::int64_t perform(const InteractionContext& context) const { return context.version; }
};

TEST(Interaction, RunsWithinItsRangeAtTheFixedOrTheDiscoveredVersion) {
  StandInServer server{5};
  const auto runAt = [&](std::optional<std::int64_t> apiVersion) {
    return run(VersionInteraction{},
               KRUser{.systemID = "s1", .interactionURL = server.url(), .apiVersion = apiVersion});
  };

  KRSDK::setFixedAPI(true);
  EXPECT_EQ(runAt(4), 4);
  EXPECT_KRERROR(runAt(3), apiIsNotSupported);
  EXPECT_KRERROR(runAt(6), apiIsNotSupported);
  EXPECT_EQ(takeTargets(server), Targets{});
  EXPECT_EQ(runAt(std::nullopt), 5);

  KRSDK::setFixedAPI(false);
  EXPECT_EQ(runAt(2), 5);
}

TEST(Interaction, IsRefusedAtADiscoveredVersionOutsideItsRangeWithoutAskingAgain) {
  StandInServer server{7};
  const KRUser user{.systemID = "s1", .interactionURL = server.url()};
  for (const Targets& probes : {Targets{"/health_check"}, Targets{}}) {
    EXPECT_KRERROR(run(VersionInteraction{}, user), apiIsNotSupported);
    EXPECT_EQ(takeTargets(server), probes);
  }
}

TEST(InteractionContext, NamesTheEndpointOfItsVersion) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {-1, "jsonrequest_v-1"}, {0, "jsonrequest_v0"}, {1, "jsonrequest_v1"},  {2, "jsonrequest_v2"},
      {3, "jsonrequest_v3"},   {7, "jsonrequest_v3"}, {12, "jsonrequest_v3"},
  };
  for (const auto& [version, endpoint] : cases) {
    const InteractionContext context{"https://h/api/", version};
    EXPECT_EQ(context.baseURL, "https://h/api/" + std::string{endpoint});
    EXPECT_EQ(context.version, version);
    EXPECT_EQ(context.isLegacy(), version < 3);
  }
  EXPECT_EQ(InteractionContext("https://h", 7).description(), "APIv7, https://h/jsonrequest_v3");
}

}  // namespace
}  // namespace krsdk::test
