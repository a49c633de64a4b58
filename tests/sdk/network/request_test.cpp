#include "sdk/network/request.h"

#include <cmath>

#include <gmock/gmock.h>

#include <krsdk/krsdk.h>

#include "platform/base/background.h"
#include "sdk/device/fingerprint.h"
#include "sdk/legacy/legacy_request.h"
#include "sdk/network/interaction.h"
#include "tests/sdk/network/served_user.h"
#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"

namespace krsdk::test {
namespace {

using server::HttpRequest;
using server::StandInServer;
using testing::HasSubstr;
using testing::Not;

constexpr KRUserOptions kEverything{KRUserOption::withFingerprint, KRUserOption::collectEvents,
                                    KRUserOption::collectDeviceInfo, KRUserOption::collectSimInfo,
                                    KRUserOption::collectLocation};

/// One that every version of the stand-in takes.
Request eventRequest(const KRUser& user, Json body = {}) {
  const InteractionContext context = contextFor(user);
  return context.isLegacy()
             ? legacyRequest(context, user, LegacyRequestType::eventPasswordInvalid, {.userID = user.userID})
             : userRequest(context, user, {"events"}, std::move(body));
}

HttpRequest lastRequest(StandInServer& server) { return server.http().requests().back(); }

TEST(Request, CarriesTheKnownMacOverExactlyItsBody) {
  StandInServer server{3};
  eventRequest(servedUser(server)).send();

  const HttpRequest sent = lastRequest(server);
  EXPECT_EQ(sent.method + " " + sent.target, "POST /jsonrequest_v3/s1/users/u1/events?");
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(sent.header("KR-Authorization"), "adffe89f3730f2a11a9368c42a074150fea6e64522c291d6be5076edd110500b");
}

TEST(Request, IsAcceptedUnderTheUsersKeyAlone) {
  for (const int version : {2, 7}) {
    for (const KRUser::CryptingType type : kBothFamilies) {
      StandInServer server{version};
      const KRUser user = servedUser(server, importedUser(type));
      EXPECT_NO_THROW(eventRequest(user).send());

      server.addUser({.userID = user.userID, .family = familyOf(user)});
      EXPECT_SERVER_ERROR(eventRequest(user).send(), httpAuthCodeInvalid);
    }
  }
}

TEST(Request, CarriesWhatEachVersionExpects) {
  FixedClock::install(1'700'000'000);
  storeDeviceFingerprint("print");
  for (int version = 1; version <= StandInServer::kLatestVersion; ++version) {
    SCOPED_TRACE(version);
    StandInServer server{version};
    KRUser user = servedUser(server);
    user.options = kEverything;
    user.keyIndex = 2;
    eventRequest(user).send();

    const HttpRequest sent = lastRequest(server);
    const auto from = [&](int first, const std::optional<std::string>& value) {
      return version >= first ? value : std::nullopt;
    };
    const bool legacy = version < 3;
    const std::string device = legacy ? "/request/device_info" : "/event/device_info";
    EXPECT_EQ(sent.header("Authorization").has_value(), legacy);
    EXPECT_EQ(sent.header("KR-Authorization").has_value(), !legacy);
    EXPECT_EQ(sent.member("/event").has_value(), !legacy);
    EXPECT_TRUE(sent.member(legacy ? "/request/event/eventID" : "/event/device_event_id"));
    EXPECT_TRUE(sent.member(legacy ? "/request/event/sessionID" : "/event/session_id"));
    EXPECT_EQ(sent.member(legacy ? "/request/event/device_time" : "/event/device_time"), "1700000000000");
    EXPECT_TRUE(sent.member(device + "/location"));
    EXPECT_EQ(sent.member(device + "/sim").has_value(), version < 7);
    EXPECT_EQ(sent.member("/time_interval"), from(4, "9444444"));
    EXPECT_EQ(sent.member("/key_index"), from(5, "2"));
    EXPECT_EQ(sent.member("/device_fingerprint"), from(5, "print"));
    EXPECT_EQ(sent.header("KR-Request-Id"), from(6, sent.member("/event/device_event_id")));
    EXPECT_EQ(sent.member(device + "/osName"), from(7, "iOS"));
  }
}

TEST(Request, CollectsNothingThatTheUsersOptionsDoNotAllow) {
  StandInServer server{6};
  KRUser user = servedUser(server);
  const auto sentWith = [&](KRUserOptions options) {
    user.options = options;
    eventRequest(user, Json::Object{{"key_index", 9}}).send();
    return lastRequest(server);
  };

  const HttpRequest bare = sentWith(kEverything - KRUserOption::collectEvents - KRUserOption::withFingerprint);
  EXPECT_EQ(bare.body, R"({"time_interval":)" + bare.member("/time_interval").value() + "}");
  EXPECT_FALSE(bare.header("KR-Request-Id"));
  EXPECT_EQ(sentWith(KRUserOption::collectEvents).member("/event/device_info"), "{}");

  const HttpRequest device = sentWith({KRUserOption::collectEvents, KRUserOption::collectDeviceInfo});
  EXPECT_TRUE(device.member("/event/device_info/device"));
  EXPECT_FALSE(device.member("/event/device_info/sim") || device.member("/event/device_info/location"));
}

TEST(Request, ExtraParametersAndHeadersReplaceNothing) {
  StandInServer server;
  Request request = eventRequest(servedUser(server), Json::Object{{"signature", "own"}});
  request.headers.set("Content-Type", "text/plain");
  for (const std::string key : {"signature", "more"}) {
    request.extraParameters = ExtraParameters{key, Json::Object{{"a", 1}}};
    request.send();
    EXPECT_EQ(lastRequest(server).member("/signature"), "own");
  }
  EXPECT_EQ(lastRequest(server).member("/more/a"), "1");
  EXPECT_EQ(lastRequest(server).header("Content-Type"), "application/json; charset=utf-8,text/plain");
}

TEST(Request, GoesUnsignedAsAGetWithoutAUserOrWhenOnlyPerformed) {
  StandInServer server;
  KRUser user = servedUser(server);
  user.options = kEverything;
  const Request full = eventRequest(user, Json::Object{{"a", 1}});
  server.http().answer("", {}, server::HttpListener::kAlways);
  const auto expectSent = [&](std::string_view method, std::string_view body) {
    const HttpRequest sent = lastRequest(server);
    EXPECT_EQ(sent.method, method);
    EXPECT_EQ(sent.body, body);
    EXPECT_FALSE(sent.header("KR-Authorization"));
  };

  full.perform();
  expectSent("POST", R"({"a":1})");
  Request{.endpoint = {HTTPMethod::patch, server.url()}, .version = 7, .body = full.body}.send();
  expectSent("PATCH", R"({"a":1})");
  Request{.endpoint = {HTTPMethod::get, server.url()}, .version = 7, .user = user, .body = full.body}.send();
  expectSent("GET", "");
}

TEST(Request, AnIdentifierCannotSteerIt) {
  StandInServer server;
  eventRequest(servedUser(server, importedUser(KRUser::CryptingType::ecdsa, "../x?y"))).send();
  EXPECT_THAT(lastRequest(server).segments(),
              testing::ElementsAre("jsonrequest_v3", "s1", "users", "../x?y", "events"));
}

TEST(Request, IsNotSentWithATimeStepThatGivesNoInterval) {
  StandInServer server;
  KRUser user = servedUser(server);
  for (const double step : {0.0, 1e-300}) {
    user.authorizationCodeTSI = step;
    EXPECT_KRERROR(eventRequest(user).send(), internalError);
  }
  EXPECT_THAT(server.http().requests("events"), testing::IsEmpty());
}

TEST(Request, TheStatusAloneTellsSuccessFromFailure) {
  StandInServer server;
  const Request request = eventRequest(servedUser(server));
  const auto outcome = [&](int status, const std::string& result) -> std::string {
    server.http().answer("", {status, R"({"answer":{"result":)" + result + "}}"});
    try {
      request.send();
      return "success";
    } catch (const KRServerError& error) {
      return std::to_string(error.errorCode()) + ":" + error.errorMessage();
    } catch (const KRError& error) {
      return error.code() == KRError::invalidJSON ? "invalid JSON" : error.what();
    }
  };
  EXPECT_EQ(outcome(200, R"({"error_code":202})"), "success");
  EXPECT_EQ(outcome(500, R"({"error_code":202,"error_description":"d","error_message":"m"})"), "202:m");
  EXPECT_EQ(outcome(400, R"({"error_code":202,"error_description":"d","error_message":5})"), "202:d");
  EXPECT_EQ(outcome(201, R"({"error_code":0})"), "0:");
  EXPECT_EQ(outcome(400, R"({"error_code":"202"})"), "invalid JSON");
  EXPECT_EQ(outcome(404, "<html>"), "invalid JSON");
}

TEST(Request, EndsWhenTheServerDropsItOrStallsAndIsNeverRepeated) {
  StandInServer server;
  const Request request = eventRequest(servedUser(server));

  server.http().drop("events");
  EXPECT_THROW(request.send(), URLError);

  server.http().hold("events");
  const Task<Bytes> task = startTask([request] { return request.send(); });
  server.http().awaitRequests("events", 2);
  task.cancel();
  EXPECT_THROW(task.get(), CancellationError);

  KRSDK::setRequestsTimeoutInterval(0.2);
  for (const double refused : {std::nan(""), 0.0, -1.0}) {
    KRSDK::setRequestsTimeoutInterval(refused);
  }
  ASSERT_EQ(KRSDK::requestsTimeoutInterval(), 0.2);
  EXPECT_EQ(codeThrownBy<URLError>([&] { request.send(); }), URLError::Code::timedOut);
  EXPECT_EQ(server.http().awaitRequests("events", 3).size(), 3U);
}

TEST(Request, LogsNoSecretAtAnyLevel) {
  const auto logger = RecordingLogger::install();
  StandInServer server;
  const Request request = eventRequest(servedUser(server), Json::Object{{"auth_value", "SECRET"}});
  server.http().answer("events", {200, R"({"answer":{"credential_value":"SECRET"}})"});
  request.send(Logging::sensitive);

  const std::string log = logger->text();
  EXPECT_THAT(log, HasSubstr("sensitive Network: Request:"));
  EXPECT_THAT(log, HasSubstr("sensitive Network: Response:"));
  EXPECT_THAT(log, HasSubstr("Kauth: <withheld>"));
  EXPECT_THAT(log, HasSubstr("KR-Authorization: <withheld>"));
  EXPECT_THAT(log, Not(HasSubstr("SECRET")));
  EXPECT_THAT(log, Not(HasSubstr(server::toHex(server.user("u1").kAuth))));
  EXPECT_THAT(log, Not(HasSubstr(lastRequest(server).header("KR-Authorization").value())));
}

}  // namespace
}  // namespace krsdk::test
