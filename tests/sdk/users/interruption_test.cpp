#include <algorithm>
#include <csignal>
#include <thread>

#include "platform/crypto/p256.h"
#include "sdk/device/fingerprint.h"
#include "sdk/keys/key_operations.h"
#include "tests/sdk/users/enrolled_user.h"
#include "tests/sdk/users/other_app.h"
#include "tests/sdk/users/waiting_deletion.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/file_faults.h"

// Neither a kill nor a full disk, at any call that changes a file, may cost a stored user the ability to sign.

namespace krsdk::test {
namespace {

enum class Operation { Store, ChangePassword, Renew, Delete };

void perform(Operation operation, const KRUser& user) {
  switch (operation) {
    case Operation::Store:
      return Users::store(user, "Name", kPassword).get();
    case Operation::ChangePassword:
      return Users::store(user, std::nullopt, kNewPassword).get();
    case Operation::Renew:
      Users::renew(user).get();
      return;
    case Operation::Delete:
      return Users::deleteUser(user);
  }
}

/// One launch of the app. It says "spared" if the operation ends before the call that was to be interrupted.
const ChildRoutine interrupted{
    "interrupted", [](const ChildArguments& arguments) {
      const Operation operation{std::stoi(arguments.at(0))};
      const Fault fault{std::stoi(arguments.at(1))};
      startSDK();
      const KRUser user = operation == Operation::Store ? activated(arguments.at(3)) : onlyUser();
      if (operation == Operation::Store) {
        registerUser(user);
      } else {
        Users::submit(kPassword, user).get();
      }
      waitForBackgroundWork();

      const FileFaults faults{fault, std::stoul(arguments.at(2)), FileCalls::Visible};
      const bool failed = thrownBy<std::exception>([&] { perform(operation, user); }).has_value();
      waitForBackgroundWork();
      if (!faults.struck()) {
        EXPECT_FALSE(failed);
        std::puts("spared");
      }
    }};

struct Interruption : EachUserKind {
  /// False once `call` lies beyond the operation.
  bool interrupt(Operation operation, Fault fault, std::size_t call) {
    for (const KRUser& user : Users::users()) {
      StorageManager::removeUser(user);
    }
    const std::string document = server::enrol(bank, GetParam().record());
    if (operation != Operation::Store) {
      enrolled(activated(document));
    }
    waitForBackgroundWork();
    ChildProcess child{interrupted,
                       {std::to_string(static_cast<int>(operation)), std::to_string(static_cast<int>(fault)),
                        std::to_string(call), document}};
    bool spared = false;
    while (const auto line = child.readLine()) {
      spared |= *line == "spared";
    }
    EXPECT_THAT(child.wait(), testing::AnyOf(0, -SIGKILL));
    return !spared;
  }

  void expectSigningUser(Operation operation) {
    const std::vector<KRUser> users = Users::users();
    if (users.empty()) {
      EXPECT_THAT(operation, testing::AnyOf(Operation::Store, Operation::Delete));
      return;
    }
    // In the middle of a renewal both users are listed, and the server knows the keys of one.
    EXPECT_LE(users.size(), operation == Operation::Renew ? 2 : 1);
    EXPECT_TRUE(std::any_of(users.begin(), users.end(), [&](const KRUser& user) {
      return signsFor(bank, user) || (operation == Operation::ChangePassword && signsFor(bank, user, kNewPassword));
    }));
  }

  void sweep(Operation operation, std::initializer_list<Fault> faults = {Fault::Kill, Fault::DiskFull}) {
    for (const Fault fault : faults) {
      std::size_t call = 0;
      for (; !HasFailure() && interrupt(operation, fault, call); ++call) {
        SCOPED_TRACE(testing::Message{} << (fault == Fault::Kill ? "killed" : "disk full") << " at call " << call);
        expectSigningUser(operation);
      }
      EXPECT_GT(call, 0);
    }
  }
};
INSTANTIATE_TEST_SUITE_P(, Interruption, testing::ValuesIn(kUserKinds), testing::PrintToStringParamName());

TEST_P(Interruption, OfStoring) { sweep(Operation::Store); }
TEST_P(Interruption, OfAPasswordChange) { sweep(Operation::ChangePassword); }
TEST_P(Interruption, OfARenewalByAKill) { sweep(Operation::Renew, {Fault::Kill}); }
TEST_P(Interruption, OfARenewalByAFullDisk) { sweep(Operation::Renew, {Fault::DiskFull}); }
TEST_P(Interruption, OfADeletion) { sweep(Operation::Delete); }

/// Lets every request through, and kills the process just before one whose URL holds the pattern goes out, or just
/// after its answer has come.
class KillingSession final : public URLSession {
 public:
  KillingSession(std::string pattern, bool afterTheAnswer)
      : pattern_{std::move(pattern)}, afterTheAnswer_{afterTheAnswer} {}

  HTTPURLResponse perform(const URLRequest& request, const BodySink& sink, std::stop_token cancellation) override {
    const bool isTheOne = request.url.find(pattern_) != request.url.npos;
    if (isTheOne && !afterTheAnswer_) {
      std::raise(SIGKILL);
    }
    HTTPURLResponse response = real_->perform(request, sink, cancellation);
    if (isTheOne) {
      std::raise(SIGKILL);
    }
    return response;
  }

 private:
  std::string pattern_;
  bool afterTheAnswer_;
  std::shared_ptr<URLSession> real_ = makeURLSession();
};

/// Renews the only user, and is killed at the request that it is given.
const ChildRoutine renewUntilKilled{
    "renewUntilKilled", [](const ChildArguments& arguments) {
      startSDK();
      const KRUser user = onlyUser();
      Users::submit(kPassword, user).get();
      waitForBackgroundWork();
      KRSDK::setURLSession(std::make_shared<KillingSession>(arguments.at(0), arguments.at(1) == "after"));
      Users::renew(user).get();
    }};

struct RenewalCutShort : EachUserKind {
  /// Leaves the entries that the renewal left, oldest first.
  std::vector<KRUser> renewKilled(const std::string& pattern, const std::string& when) {
    for (const KRUser& user : Users::users()) {
      StorageManager::removeUser(user);
    }
    enrol();
    waitForBackgroundWork();
    EXPECT_EQ(ChildProcess(renewUntilKilled, {pattern, when}).wait(), -SIGKILL);
    startSDK();  // The next launch.
    return Users::users();
  }

  /// Leaves the entry of an earlier enrolment of the person beside that of a new one, whose key alone the server
  /// holds, oldest first.
  std::vector<KRUser> enrolledAgain() {
    for (const KRUser& user : Users::users()) {
      StorageManager::removeUser(user);
    }
    enrol();
    const KRUser again = activated(server::enrol(bank, GetParam().record()));
    registerUser(again);
    Users::store(again, "Name", kPassword).get();
    waitForBackgroundWork();
    startSDK();
    return Users::users();
  }

  std::size_t deletionsReported() { return std::ranges::count(bank.user("u1").events, "key_deleted"); }
  std::size_t reportsSent() { return bank.http().requests("/events").size(); }
};
INSTANTIATE_TEST_SUITE_P(, RenewalCutShort, testing::ValuesIn(kUserKinds), testing::PrintToStringParamName());

TEST_P(RenewalCutShort, IsSettledAtTheNextUseOfEitherEntryOrDeletedWholeByAnotherProcess) {
  // The renewal killed at a step; with no step, the person enrolled again beside the entry of an earlier enrolment.
  std::vector<std::pair<std::string, std::string>> steps{
      {"", ""}, {"renew/register", "before"}, {"renew/register", "after"}};
  if (GetParam().online) {
    steps.insert(steps.end(), {{"credentials/get_salt", "after"}, {"credentials/set", "after"}});
  }
  enum class Next { UseTheOlder, UseTheNewer, DeleteTheOlder, DeleteTheNewer, RemoveAll };
  for (const auto& [pattern, when] : steps) {
    // A deletion reports under the older key only once the server has refused the newer, which it holds unless the
    // renewal was killed before it could register the key.
    const std::size_t reportsPerDeletion = pattern == "renew/register" && when == "before" ? 2 : 1;
    for (const Next next :
         {Next::UseTheOlder, Next::UseTheNewer, Next::DeleteTheOlder, Next::DeleteTheNewer, Next::RemoveAll}) {
      SCOPED_TRACE(testing::Message{} << (pattern.empty() ? "enrolled again" : "killed " + when + " " + pattern)
                                      << ", then " << static_cast<int>(next));
      const std::vector<KRUser> entries = pattern.empty() ? enrolledAgain() : renewKilled(pattern, when);
      ASSERT_THAT(entries, testing::SizeIs(testing::AnyOf(1, 2)));
      const KRUser& chosen =
          next == Next::UseTheOlder || next == Next::DeleteTheOlder ? entries.front() : entries.back();
      if (next == Next::RemoveAll || next == Next::DeleteTheOlder || next == Next::DeleteTheNewer) {
        const std::size_t reported = deletionsReported();
        const std::size_t sent = reportsSent();
        if (next == Next::RemoveAll) {
          KRSDK::removeAllUsers();
          waitForBackgroundWork();
          startSDK();
        } else {
          EXPECT_TRUE((ChildProcess{deleteTheEntry, {chosen.internal.storageID}}.succeeds()));
        }
        EXPECT_THAT(Users::users(), testing::IsEmpty());
        EXPECT_EQ(deletionsReported(), reported + 1);
        if (entries.size() == 2) {
          EXPECT_EQ(reportsSent(), sent + reportsPerDeletion)
              << "the server was asked under a key that it had not refused";
        }
        continue;
      }
      // The entry that the app chose may be the one that goes; it then reads the list again. Offline, a submission
      // for a user who is not stored fails as one with a wrong password.
      const Result<void> submitted = Users::submit(kPassword, chosen).result();
      if (!submitted.ok()) {
        const KRError::Code gone = GetParam().online ? KRError::userNotFound : KRError::invalidPassword;
        EXPECT_EQ(codeThrownBy<KRError>([&] { submitted.get(); }), gone);
      }
      const KRUser user = onlyUser();
      EXPECT_TRUE(signsFor(bank, user));
      const std::string transaction = "t-" + user.internal.storageID;
      bank.addTransaction({.id = transaction});
      KRTransactionsManager::sign(KRTransactionsManager::getTransaction(transaction, user).get(), user, {}, {}).get();
      EXPECT_EQ(bank.verdict(transaction), server::Verdict::Confirmed);
      // Later the app deletes the person with the value it chose, whichever entry stayed.
      const std::size_t reported = deletionsReported();
      Users::deleteUser(chosen);
      waitForBackgroundWork();
      EXPECT_THAT(Users::users(), testing::IsEmpty());
      EXPECT_EQ(deletionsReported(), reported + 1);
    }
  }
}

TEST_P(RenewalCutShort, AsksTheServerNothingForAPersonWhoseDeletionHasReturned) {
  // Killed before the registration, so the server refuses the newer entry's key and a settlement would go on to ask
  // under the older one.
  const std::vector<KRUser> entries = renewKilled("renew/register", "before");
  ASSERT_THAT(entries, testing::SizeIs(2));
  bank.http().hold("transactions/get_list");
  const Task<std::vector<std::string>> listing = KRTransactionsManager::getTransactionsList(entries.front());
  bank.http().awaitRequests("transactions/get_list");

  WaitingDeletion deletion{entries.front()};
  EXPECT_FALSE(deletion.returnedAtOnce())
      << "the deletion returned while the server was being asked which key it holds";
  bank.http().release();
  deletion.join();
  const std::size_t asked = bank.http().requests("transactions/get_list").size();
  EXPECT_KRERROR(listing.get(), userNotFound);
  KRSDK::setLogger(nullptr);
  EXPECT_EQ(bank.http().requests("transactions/get_list").size(), asked) << "asked again for a deleted person";
  EXPECT_THAT(Users::users(), testing::IsEmpty());
  waitForBackgroundWork();
}

/// Migrates the record that it is given, and dies at a call that changes a file.
const ChildRoutine migrateUntilKilled{
    "migrateUntilKilled", [](const ChildArguments& arguments) {
      startSDK();
      const FileFaults faults{Fault::Kill, std::stoul(arguments.at(1)), FileCalls::Visible};
      Users::migrate(arguments.at(0), "Name", kPassword).get();
    }};

TEST(MigrationInterruption, LeavesAWholeUserOrOneThatAnotherMigrationMakesWhole) {
  startSDK();
  StandInServer bank;
  const platform::PrivateKey key = platform::PrivateKey::generate();
  const std::string record =
      server::enrol(bank, {.userID = "u1", .keyFlags = server::kWithFingerprint, .keyForm = KeyForm::Plain},
                    server::DocumentFormat::PlainText) +
      "\nold fingerprint\n" + hexString(key.representation().view());
  bank.withRecords(
      [&](server::Records& records) { records.users.at("u1").publicKey = server::fromHex(der(key.publicKey())); });
  const std::string ownFingerprint = Users::fingerprint();

  for (std::size_t call = 0;; ++call) {
    SCOPED_TRACE(call);
    const int end = ChildProcess(migrateUntilKilled, {record, std::to_string(call)}).wait();
    ASSERT_THAT(end, testing::AnyOf(0, -SIGKILL));
    startSDK();  // The next launch.
    std::vector<KRUser> users = Users::users();
    if (users.empty()) {
      EXPECT_THAT(Users::fingerprint(), testing::AnyOf(ownFingerprint, "old fingerprint"));
      users.push_back(Users::migrate(record, "Name", kPassword).get());
    }
    ASSERT_EQ(users.size(), 1U);
    EXPECT_EQ(Users::fingerprint(), "old fingerprint");
    EXPECT_TRUE(signsFor(bank, users[0]));
    if (end == 0) {
      break;
    }
    StorageManager::removeUser(users[0]);
    storeDeviceFingerprint(ownFingerprint);
  }
}

}  // namespace
}  // namespace krsdk::test
