#include <gmock/gmock.h>

#include "sdk/events/event.h"
#include "sdk/events/event_reports.h"
#include "sdk/events/session_manager.h"
#include "tests/sdk/network/served_user.h"
#include "tests/support/fakes.h"

namespace krsdk::test {
namespace {

using server::StandInServer;

TEST(EventSession, LastsUntilAPauseOfMoreThanFifteenMinutes) {
  FixedClock::install(1.0006);
  const Event first = SessionManager::shared().newEvent();
  EXPECT_EQ(first.deviceTime, 1001);

  const auto clock = FixedClock::install(2);
  for (const double pause : {600, 600, 900, -2000}) {
    clock->advance(pause);
    const Event next = SessionManager::shared().newEvent();
    EXPECT_EQ(next.sessionID, first.sessionID) << pause;
    EXPECT_NE(next.eventID, first.eventID);
  }
  clock->advance(901);
  EXPECT_NE(SessionManager::shared().newEvent().sessionID, first.sessionID);

  clock->advance(1e300);
  EXPECT_EQ(SessionManager::shared().newEvent().deviceTime, 0);
}

TEST(EventReports, ReachEveryServerThatKnowsThem) {
  const std::map<int, std::vector<std::string>> expected{
      {1, {"password_invalid"}},
      {2, {"password_invalid"}},
      {3, {"password_incorrect", "key_deleted"}},
      {4, {"password_incorrect", "key_deleted", "password_changed", "password_correct"}},
  };
  for (const auto& [version, events] : expected) {
    SCOPED_TRACE(version);
    StandInServer server{version};
    KRUser user = servedUser(server);
    user.options = KRUserOption::collectEvents;
    reportEvent(WrongPasswordNotificationInteraction{user});
    reportEvent(UserDeletionEventInteraction{user, knownKeys().kAuth});
    reportEvent(ChangedPasswordEventInteraction{user});
    reportEvent(RightPasswordEventInteraction{user});
    waitForBackgroundWork();

    EXPECT_THAT(server.user("u1").events, testing::UnorderedElementsAreArray(events));
    EXPECT_EQ(server.http().requests("?").size(), events.size());
  }
}

TEST(EventReports, ADeletionNamesThePushAddressIfThereIsOne) {
  StandInServer server{3};
  KRUser user = servedUser(server);
  run(UserDeletionEventInteraction{user, knownKeys().kAuth}, user);
  user.registeredDeviceToken = "token";
  run(UserDeletionEventInteraction{user, knownKeys().kAuth}, user);

  const auto reports = server.http().requests("events");
  EXPECT_EQ(reports.at(0).body, R"({"event_type":"key_deleted"})");
  EXPECT_EQ(reports.at(1).body,
            R"({"event_type":"key_deleted","push_address":{"device_type":"iOS","device_push_id":"token"}})");
}

TEST(EventBody, HoldsItsKindAndFurtherInformationSideBySide) {
  EXPECT_EQ(toJson(EventBody{}).dump(), "{}");
  EXPECT_EQ(toJson(EventBody{EventType::passwordCorrect()}).dump(), R"({"event_type":"password_correct"})");
  EXPECT_EQ(toJson(EventBody{std::nullopt, {{UserInfoKey{"note"}, Json::Array{1}}}}).dump(), R"({"note":[1]})");
  EXPECT_EQ(decodeJson<UserInfoKey>(Json::parse(R"("push_address")")), UserInfoKey::pushAddress());
  EXPECT_THROW(decodeJson<UserInfoKey>(Json::parse("1")), DecodingError);
}

TEST(EventReports, HoldNothingUpAndAreDroppedOnFailure) {
  StandInServer server;
  server.http().hold("events");
  server.refuse("events");
  reportEvent(RightPasswordEventInteraction{servedUser(server)});

  server.http().awaitRequests("events");
  server.http().release();
  waitForBackgroundWork();
  EXPECT_EQ(server.http().requests("events").size(), 1U);
}

}  // namespace
}  // namespace krsdk::test
