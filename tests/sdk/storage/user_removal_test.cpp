#include "sdk/storage/user_removal.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "sdk/events/event_reports.h"
#include "sdk/storage/core_data_manager.h"
#include "sdk/storage/user_presence.h"
#include "tests/sdk/storage/store_checks.h"
#include "tests/sdk/users/enrolled_user.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

using Transactions = KRTransactionsManager;
using testing::ElementsAre;

/// Runs an action at each debug line that holds a part of text: a host's logger, called on the thread that logs.
class LineActions final : public KRLoggerProtocol {
 public:
  static std::shared_ptr<LineActions> install() {
    auto logger = std::make_shared<LineActions>();
    KRSDK::setLogger(logger);
    return logger;
  }

  /// Before the logger is in use.
  void on(std::string part, std::function<void()> action) { actions_.emplace_back(std::move(part), std::move(action)); }

  void debug(std::string_view message, KRLoggingCategory) override {
    for (const auto& [part, action] : actions_) {
      if (message.find(part) != message.npos) {
        action();
      }
    }
  }
  void error(std::string_view, KRLoggingCategory) override {}
  void sensitive(std::string_view, KRLoggingCategory) override {}

 private:
  std::vector<std::pair<std::string, std::function<void()>>> actions_;
};

/// Set once, by whichever comes first: a removal that waits for work under way, or one that has returned.
class Once {
 public:
  void set() {
    std::call_once(once_, [&] { promise_.set_value(); });
  }
  void wait() const { future_.wait(); }

 private:
  std::once_flag once_;
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

constexpr std::string_view kWaitingLine = "Waiting for the work of the user u1 to end";

struct RemovedUser : FamilyTest {
  RemovedUser() { user = storedUser(bank, importedUser(GetParam())); }
  ~RemovedUser() override {
    KRSDK::setLogger(nullptr);
    waitForBackgroundWork();
  }

  server::StandInServer bank;
  KRUser user;
};
INSTANTIATE_TEST_SUITE_P(Family, RemovedUser, testing::ValuesIn(kBothFamilies), FamilyTest::nameOf);

TEST_P(RemovedUser, SendsNothingButTheReportOnceItsRemovalHasReturned) {
  Once removalWaitsOrEnded;
  std::once_flag sending;
  std::promise<void> reportIsSending;
  const auto logger = LineActions::install();
  // Past every check, just before it goes: a removal that began now would not stop it.
  logger->on(R"("event_type":"password_correct")", [&] {
    std::call_once(sending, [&] { reportIsSending.set_value(); });
    removalWaitsOrEnded.wait();
  });
  logger->on(std::string{kWaitingLine}, [&] { removalWaitsOrEnded.set(); });

  reportEvent(RightPasswordEventInteraction{user});
  reportIsSending.get_future().wait();
  std::vector<std::string> reportedWhenItReturned;
  std::thread removal{[&] {
    removeUserAndReport(user);
    reportedWhenItReturned = bank.user("u1").events;
    removalWaitsOrEnded.set();
  }};
  removal.join();
  waitForBackgroundWork();

  EXPECT_THAT(reportedWhenItReturned, ElementsAre("password_correct"));
  EXPECT_THAT(bank.user("u1").events, ElementsAre("password_correct", "key_deleted"));
  reportEvent(RightPasswordEventInteraction{user});
  waitForBackgroundWork();
  EXPECT_EQ(bank.user("u1").events.size(), 2U) << "a report that begins later is dropped";
}

TEST_P(RemovedUser, NothingNewBeginsWhileItsRemovalWaits) {
  holdPassword(user);
  const KRTransaction transaction = Transactions::importTransaction("203\ns1\nu1\nt1\n1\n6\nPay 10");
  Once removalWaits;
  LineActions::install()->on(std::string{kWaitingLine}, [&] { removalWaits.set(); });
  bank.http().hold("transactions");
  const auto inFlight = Transactions::getTransactionsList(user);
  bank.http().awaitRequests("transactions");
  std::thread removal{[&] { KRUsersManager::deleteUser(user); }};
  removalWaits.wait();

  EXPECT_KRERROR(Transactions::signOffline(transaction, user).get(), userNotFound);
  EXPECT_KRERROR(Transactions::declineOffline(transaction, user).get(), userNotFound);
  bank.http().release();
  removal.join();
  EXPECT_TRUE(inFlight.result().ok());
  EXPECT_TRUE(StorageManager::fetchUsers().empty());
}

TEST_P(RemovedUser, IsNotDeletedFromTheLoggerOfACallForIt) {
  std::optional<KRError::Code> refusal;
  std::once_flag once;
  // The call that logs acts for the user, and would wait for its own deletion.
  LineActions::install()->on("Request:", [&] {
    std::call_once(once, [&] {
      try {
        KRUsersManager::deleteUser(user);
      } catch (const KRError& error) {
        refusal = error.code();
      }
    });
  });
  EXPECT_TRUE(Transactions::getTransactionsList(user).result().ok());
  KRSDK::setLogger(nullptr);
  EXPECT_EQ(refusal, KRError::internalError);
  EXPECT_EQ(StorageManager::fetchUsers().size(), 1U);

  KRUsersManager::deleteUser(user);
  EXPECT_TRUE(StorageManager::fetchUsers().empty());
}

const ChildRoutine deleteTheStoredUser{"deleteTheStoredUser", [](const ChildArguments&) {
                                         startSDK();
                                         const KRUser user = StorageManager::fetchUsers().at(0);
                                         std::cout << ::getpid() << std::endl;
                                         KRUsersManager::deleteUser(user);
                                         waitForBackgroundWork();
                                       }};

/// Waits until the process sleeps, as SQLite does between its tries for a lock that another connection holds, or has
/// ended.
void awaitSleep(const std::string& process) {
  const std::set<std::string> sleeping{std::to_string(SYS_clock_nanosleep), std::to_string(SYS_nanosleep)};
  for (;;) {
    std::ifstream file{"/proc/" + process + "/syscall"};
    std::string call;
    if (!(file >> call) || call == "-1" || sleeping.contains(call)) {
      return;
    }
    std::this_thread::yield();
  }
}

TEST_P(RemovedUser, IsReportedOnceWhenTwoProcessesDeleteItAtOnce) {
  // Both deletions wait for this, each past whatever it has read by then.
  sqlite::Database other{KRSDK::defaultDatabaseURL()};
  other.execute("BEGIN IMMEDIATE");
  ChildProcess first{deleteTheStoredUser};
  ChildProcess second{deleteTheStoredUser};
  for (ChildProcess* child : {&first, &second}) {
    awaitSleep(child->readLine().value());
  }
  other.execute("COMMIT");

  EXPECT_TRUE(first.succeeds());
  EXPECT_TRUE(second.succeeds());
  EXPECT_THAT(bank.user("u1").events, ElementsAre("key_deleted"));
  EXPECT_TRUE(StorageManager::fetchUsers().empty());
}

TEST_P(RemovedUser, DeletedAgainLeavesThePersonEnrolledAfterIt) {
  removeUserAndReport(user);
  waitForBackgroundWork();
  const KRUser enrolledAgain = storedUser(bank, importedUser(GetParam()));
  const std::vector<std::string> reported = bank.user("u1").events;
  removeUserAndReport(user);
  waitForBackgroundWork();

  const std::vector<KRUser> listed = StorageManager::fetchUsers();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].uniqueID(), enrolledAgain.uniqueID());
  EXPECT_EQ(bank.user("u1").events, reported);
}

TEST_P(RemovedUser, InAForkedChildIsWrittenThroughAConnectionOfTheChildsOwn) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(pipe2(toParent, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
  char signal = 0;
  std::thread parent{[&] {
    EXPECT_EQ(read(toParent[0], &signal, 1), 1);
    // The parent closes the connection of which the child has a copy, as the last that uses the files, and then
    // reads them again.
    CoreDataManager::shared().loadPersistentStore(sandboxDirectory() / "another.sqlite");
    CoreDataManager::shared().loadPersistentStore(KRSDK::defaultDatabaseURL());
    EXPECT_EQ(StorageManager::fetchUsers().size(), 1U);
    EXPECT_EQ(write(toChild[1], "", 1), 1);
  }};
  EXPECT_EQ(runForked([&] {
              EXPECT_EQ(write(toParent[1], "", 1), 1);
              EXPECT_EQ(read(toChild[0], &signal, 1), 1);
              KRUsersManager::deleteUser(user);
              waitForBackgroundWork();
            }),
            0);
  parent.join();
  for (const int end : {toParent[0], toParent[1], toChild[0], toChild[1]}) {
    close(end);
  }
  EXPECT_TRUE(StorageManager::fetchUsers().empty());
}

using ForkedRemoval = EachUserKind;
INSTANTIATE_TEST_SUITE_P(, ForkedRemoval, testing::Values(UserKind{Family::Ecdsa, true}, UserKind{Family::Gost, true}),
                         testing::PrintToStringParamName());

TEST_P(ForkedRemoval, InAChildEndsNoWorkThatTheParentBegan) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const KRUser user = enrol();
  waitForBackgroundWork();
  // As a call under way on the thread that forks would, once the child returns from it.
  auto acting = std::make_unique<ActingFor>(user);
  EXPECT_EQ(runForked([&] {
              acting.reset();
              Users::deleteUser(user);
              EXPECT_TRUE(Users::users().empty());
              waitForBackgroundWork();
            }),
            0);
  acting.reset();
  EXPECT_TRUE(Users::users().empty());
  EXPECT_KRERROR(Transactions::getTransactionsList(user).get(), userNotFound);
}

TEST_P(ForkedRemoval, InAChildDoesNotWaitForTheParentsWorkAndHoldsForTheParent) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const KRUser user = enrol();
  bank.http().forgetRequests();  // The enrolment's own, so that the fork waits until the change is under way.
  bank.http().hold("credentials/set");
  const Task<void> change = Users::store(user, std::nullopt, kNewPassword);
  bank.http().awaitRequests("credentials/set");
  EXPECT_EQ(runForked([&] {
              Users::deleteUser(user);
              EXPECT_TRUE(Users::users().empty());
              waitForBackgroundWork();
            }),
            0);
  bank.http().release();
  (void)change.result();  // The server may have taken the new password before it heard of the deletion.

  EXPECT_TRUE(Users::users().empty());
  EXPECT_KRERROR(Transactions::getTransactionsList(user).get(), userNotFound);
  EXPECT_KRERROR(Users::store(user, "Name", "another password 3").get(), userNotFound);
  EXPECT_KRERROR(Users::registerUser(user, "token", PushNotificationsService::apns()).get(), userNotFound);
  waitForBackgroundWork();
  EXPECT_EQ(std::ranges::count(bank.user("u1").events, "key_deleted"), 1);
}

}  // namespace
}  // namespace krsdk::test
