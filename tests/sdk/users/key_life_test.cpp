#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

#include <krsdk/file_error.h>

#include "platform/json_coding.h"
#include "platform/services.h"
#include "sdk/crypto/gost_cryptor.h"
#include "sdk/crypto/gost_csp.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/storage/sqlite.h"
#include "sdk/storage/storage_manager.h"
#include "sdk/storage/user_work_lock.h"
#include "sdk/users/renewal/renew_request.h"
#include "tests/sdk/users/enrolled_user.h"
#include "tests/sdk/users/other_app.h"
#include "tests/sdk/users/waiting_deletion.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/file_faults.h"

namespace krsdk::test {
namespace {

using testing::Contains;
using testing::HasSubstr;

/// Lets every request through to the server, and loses the answers to those whose URL holds the pattern.
class LostAnswer final : public URLSession {
 public:
  explicit LostAnswer(std::string pattern) : pattern_{std::move(pattern)} {}

  HTTPURLResponse perform(const URLRequest& request, const BodySink& sink, std::stop_token cancellation) override {
    HTTPURLResponse response = real_->perform(request, sink, cancellation);
    if (request.url.find(pattern_) != request.url.npos) {
      throw URLError{URLError::Code::networkConnectionLost, "The answer was lost"};
    }
    return response;
  }

 private:
  std::string pattern_;
  std::shared_ptr<URLSession> real_ = makeURLSession();
};

/// Lets every request through, and runs `action` just before one whose URL holds the pattern goes out.
class WatchedSession final : public URLSession {
 public:
  WatchedSession(std::string pattern, std::function<void()> action)
      : pattern_{std::move(pattern)}, action_{std::move(action)} {}

  HTTPURLResponse perform(const URLRequest& request, const BodySink& sink, std::stop_token cancellation) override {
    if (request.url.find(pattern_) != request.url.npos) {
      action_();
    }
    return real_->perform(request, sink, cancellation);
  }

 private:
  std::string pattern_;
  std::function<void()> action_;
  std::shared_ptr<URLSession> real_ = makeURLSession();
};

TEST(PasswordPolicy, CountsCharactersAndClassesOfAnyScript) {
  using enum KRPasswordPolicy;
  const std::tuple<KRPasswordPolicy, const char*, bool> cases[] = {
      {optional, "12345", false},
      {optional, "123456", true},
      {short_, "1234e\u0301", false},
      {longWithLetters, "Пароль7", false},
      {longWithLetters, "Пароль!!", true},
      {longWithLetters, "password", false},
      {longWithLetters, "PASSWORD", false},
      {longWithLettersAndDigits, "Password", false},
      {longWithLettersAndDigits, "Passwor\u0663", true},
  };
  for (const auto& [policy, password, accepted] : cases) {
    EXPECT_EQ(validate(policy, password), accepted) << password;
  }
}

TEST(KeychainStatus, ReadsAsTheSystemsMessageAndTheSignedNumber) {
  using platform::OSStatus;
  EXPECT_EQ(platform::errorMessage(OSStatus::itemNotFound), "The item is not in the keychain. (-25300)");
  EXPECT_EQ(platform::errorMessage(OSStatus{-4}), "OSStatus: -4");
}

using KeyLife = EachUserKind;
INSTANTIATE_TEST_SUITE_P(, KeyLife, testing::ValuesIn(kUserKinds), testing::PrintToStringParamName());

TEST_P(KeyLife, AfterAPasswordChangeOnlyTheNewOneWorks) {
  const KRUser user = enrol();
  if (!GetParam().online) {
    EXPECT_KRERROR(Users::store(user, std::nullopt, "short").get(), passwordDoesNotMatchTheConditions);
  }
  Users::store(user, "Renamed", kNewPassword).get();
  EXPECT_KRERROR(Users::store(onlyUser(), std::nullopt, kPassword).get(), handleInvalid);

  EXPECT_EQ(onlyUser().name, "Renamed");
  EXPECT_FALSE(signsFor(bank, onlyUser()));
  EXPECT_TRUE(signsFor(bank, onlyUser(), kNewPassword));
  waitForBackgroundWork();
  EXPECT_THAT(bank.user("u1").events, Contains("password_changed"));
}

TEST_P(KeyLife, ASubmissionBesideAChangeChecksThePasswordThatTheChangeLeaves) {
  if (GetParam().online) {
    GTEST_SKIP() << "the server checks an online password";
  }
  const KRUser user = enrol();
  // The change holds the user's work, as a store of a new password does, until the submission waits for it.
  std::optional<UserWorkLock> changing{std::in_place, user};
  const Signal waits;
  onLogLine("Waiting for the other work of the user u1 with the server", waits);
  const Task<void> submission = Users::submit(kPassword, user);
  waits.await();
  StorageManager::save(user, std::nullopt, SecretBytes{kNewPassword}, std::nullopt);
  changing.reset();
  EXPECT_KRERROR(submission.get(), invalidPassword);
  KRSDK::setLogger(nullptr);
  EXPECT_FALSE(HandlesManager::shared().findHandle(HandleType::password, user)) << "the former password is held";
  EXPECT_TRUE(signsFor(bank, onlyUser(), kNewPassword));
}

TEST_P(KeyLife, RenewalLeavesOneUserWithNewKeysAndTheSamePassword) {
  KRUser user = enrol();
  for (const KeyForm form : {KeyForm::Cbc, KeyForm::Plain}) {
    bank.withRecords([&](server::Records& records) { records.users.at("u1").keyForm = form; });
    const KRUser renewed = Users::renew(user).get();
    EXPECT_EQ(renewed.uniqueID(), onlyUser().uniqueID());
    EXPECT_NE(renewed.publicKey, user.publicKey);
    EXPECT_EQ(renewed.publicKey, server::toHex(bank.user("u1").publicKey.value()));
    EXPECT_EQ(renewed.name, "Name");
    EXPECT_EQ(renewed.registeredDeviceToken, "token");
    EXPECT_FALSE(hasSigningKey(user));
    EXPECT_KRERROR(Users::renew(renewed).get(), handleInvalid);
    EXPECT_TRUE(signsFor(bank, renewed));
    user = renewed;
  }
  waitForBackgroundWork();
  EXPECT_THAT(bank.user("u1").events, testing::Each("password_correct"));
}

/// From here on, this process asks the system for randomness in vain.
void denyRandomness() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{.len = std::size(filter), .filter = filter};
  ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
}

RenewRequest renewRequest(const KRUser& user) {
  const SecretBytes password{kPassword};
  return {user, RenewKeyChallenge{.challenge = "c0ffee"}, password, "04ab", *cryptorFor(user).signer(user, password)};
}

const ChildRoutine renewWithoutRandomness{"renewWithoutRandomness", [](const ChildArguments&) {
                                            startSDK();
                                            const KRUser user = StorageManager::fetchUsers().at(0);
                                            denyRandomness();
                                            EXPECT_KRERROR(renewRequest(user), internalError);
                                          }};

/// Every user that the store has an entry for, removed or not.
std::vector<KRUser> everyEntry(const KRUser& user) {
  sqlite::Database store{KRSDK::defaultDatabaseURL()};
  sqlite::Statement query = store.prepare("SELECT storageID FROM KRUserEntity");
  std::vector<KRUser> entries;
  while (query.step()) {
    KRUser entry = user;
    query.read(entry.internal.storageID);
    entries.push_back(entry);
  }
  return entries;
}

/// Deletes the user on a thread of its own, and returns once the deletion waits for the work under way, or has ended.
std::thread deleteAside(const KRUser& user) {
  const auto waitsOrEnded = std::make_shared<std::promise<void>>();
  const auto once = std::make_shared<std::once_flag>();
  const auto reached = [waitsOrEnded, once] { std::call_once(*once, [&] { waitsOrEnded->set_value(); }); };
  onLogLine("Waiting for the work of the user " + user.userID + " to end", reached);
  std::thread deletion{[user, reached] {
    Users::deleteUser(user);
    reached();
  }};
  waitsOrEnded->get_future().wait();
  return deletion;
}

/// A renewal of the user, which a deletion of the user overtook while the renewal's request to `held` was under way.
template <typename Server>
Task<KRUser> renewalOvertakenByADeletion(Server& bank, const KRUser& user, const std::string& held,
                                         bool refused = false) {
  bank.http().forgetRequests();
  bank.http().hold(held);
  Task<KRUser> renewal = Users::renew(user);
  bank.http().awaitRequests(held);
  std::thread deletion = deleteAside(user);
  if (refused) {
    bank.refuse(held);
  }
  bank.http().release();
  deletion.join();
  return renewal;
}

TEST_P(KeyLife, ARenewalThatADeletionOvertakesLeavesNoUserAndNoKey) {
  const KRUser user = enrol();
  EXPECT_KRERROR(renewalOvertakenByADeletion(bank, user, "renew/register").get(), userNotFound);
  EXPECT_THAT(Users::users(), testing::IsEmpty());
  ASSERT_EQ(everyEntry(user).size(), 2);
  for (const KRUser& entry : everyEntry(user)) {
    EXPECT_FALSE(hasSigningKey(entry));
  }

  bank.http().forgetRequests();
  EXPECT_KRERROR(Users::renew(user).get(), userNotFound);
  EXPECT_THAT(bank.http().requests("renew/"), testing::IsEmpty());
}

TEST_P(KeyLife, ARenewalThatADeletionOvertakesSendsNothingMoreForTheRenewedUser) {
  const KRUser user = enrol();
  EXPECT_KRERROR(renewalOvertakenByADeletion(bank, user, "renew/response").get(), userNotFound);
  waitForBackgroundWork();
  EXPECT_THAT(Users::users(), testing::IsEmpty());
  EXPECT_THAT(bank.http().requests("renew/register"), testing::IsEmpty());
  EXPECT_THAT(bank.user("u1").events, Contains("key_deleted"));
}

TEST_P(KeyLife, ADeletionThatOvertakesARenewalOnceTheServerHasTheNewKeyIsReportedWithIt) {
  std::vector<std::pair<std::string, bool>> steps{{"renew/register", false}};
  if (GetParam().online) {
    // Whether the server then sets the renewed user's password or not, the renewal ends in the deletion.
    steps.insert(steps.end(), {{"credentials/get_salt", false}, {"credentials/set", false}, {"credentials/set", true}});
  }
  for (const auto& [step, refused] : steps) {
    SCOPED_TRACE(testing::Message{} << step << (refused ? ", refused" : ""));
    const KRUser user = enrol();
    EXPECT_KRERROR(renewalOvertakenByADeletion(bank, user, step, refused).get(), userNotFound);
    waitForBackgroundWork();
    EXPECT_THAT(Users::users(), testing::IsEmpty());
    EXPECT_THAT(bank.user("u1").events, Contains("key_deleted"));
    for (const KRUser& entry : everyEntry(user)) {
      EXPECT_FALSE(hasSigningKey(entry));
    }
  }
}

TEST_P(KeyLife, ADeletionWithTheValueFromBeforeARenewalRemovesTheRenewedUserWhateverTheClockSaid) {
  const KRUser user = enrol();
  bank.http().hold("renew/register");
  const Task<KRUser> renewal = Users::renew(user);
  bank.http().awaitRequests("renew/register");
  // The clock is set back between the storing of the renewed user and the removal of the replaced one.
  sqlite::Database{KRSDK::defaultDatabaseURL()}.execute(
      "UPDATE KRUserEntity SET createdAt = createdAt + 3600 WHERE isRemoved = 0 AND createdAt = "
      "(SELECT MAX(createdAt) FROM KRUserEntity)");
  bank.http().release();
  renewal.get();

  Users::deleteUser(user);
  EXPECT_THAT(Users::users(), testing::IsEmpty());
  waitForBackgroundWork();
  EXPECT_EQ(std::ranges::count(bank.user("u1").events, "key_deleted"), 1);
}

const ChildRoutine deleteTheOnlyUser{"deleteTheOnlyUser", [](const ChildArguments&) {
                                       startSDK();
                                       Users::deleteUser(Users::users().at(0));
                                       waitForBackgroundWork();
                                     }};

/// The label of the key pair that the log says was made last.
std::string lastKeyLabel(const std::string& log, Family family) {
  const std::string mark =
      family == Family::Gost ? "Creating the new container with label: " : "Generating a keypair. Label: ";
  const auto at = log.rfind(mark);
  if (at == log.npos) {
    return {};
  }
  const auto begin = at + mark.size();
  return log.substr(begin, log.find_first_of(".\n", begin) - begin);
}

TEST_P(KeyLife, ARenewalWhoseUserAnotherProcessDeletesMeanwhileFindsItGoneAndLeavesNoKey) {
  // Before the renewal makes the new key; once it has, before the current keys sign the proof; and after.
  for (const std::string step : {"renew/challenge", "New public key: ", "renew/response"}) {
    SCOPED_TRACE(step);
    const KRUser user = enrol();
    const auto log = std::make_shared<RecordingLogger>();
    bank.http().forgetRequests();
    const bool atTheServer = step.starts_with("renew/");
    std::atomic<bool> deleted = false;
    if (atTheServer) {
      KRSDK::setLogger(log);
      bank.http().hold(step);
    } else {
      onLogLine(
          step,
          [&] {
            if (!deleted.exchange(true)) {
              EXPECT_TRUE(ChildProcess{deleteTheOnlyUser}.succeeds());
            }
          },
          LineMatch::start, log);
    }
    const Task<KRUser> renewal = Users::renew(user);
    if (atTheServer) {
      bank.http().awaitRequests(step);
      EXPECT_TRUE(ChildProcess{deleteTheOnlyUser}.succeeds());
      bank.http().release();
    }
    EXPECT_KRERROR(renewal.get(), userNotFound);
    KRSDK::setLogger(nullptr);

    const std::string label = lastKeyLabel(log->text(), GetParam().family);
    if (step == "renew/challenge") {
      EXPECT_EQ(label, "") << "a key was made for a deleted user";
    } else {
      ASSERT_EQ(label.size(), 64U);
      EXPECT_ANY_THROW(cryptorFor(user).publicKey(label)) << "the new key outlived the person";
    }
    for (const KRUser& entry : everyEntry(user)) {
      EXPECT_FALSE(hasSigningKey(entry));
    }
    EXPECT_THAT(Users::users(), testing::IsEmpty());
    waitForBackgroundWork();
  }
}

TEST_P(KeyLife, ACallWhoseUserAnotherProcessDeletesOnceItHasBegunFindsTheUserGone) {
  using Call = std::function<void(const KRUser&, const KRTransaction&)>;
  const Call autosign = [](const KRUser& user, const KRTransaction& transaction) {
    KRAutoSigner::autosign(transaction, user, {"stand-in", Json::Object{}}).get();
  };
  const struct {
    const char* name;
    Call call;
    bool autosigns = false;  ///< The user is registered to autosign first.
    /// The other process deletes the user as the call logs this.
    std::string_view deletedAt = "Getting server version for ";
  } calls[] = {
      {"store", [](const KRUser& user, const KRTransaction&) { Users::store(user, std::nullopt, kNewPassword).get(); }},
      {"renew", [](const KRUser& user, const KRTransaction&) { Users::renew(user).get(); }},
      {"sign", [](const KRUser& user,
                  const KRTransaction& transaction) { KRTransactionsManager::sign(transaction, user, {}, {}).get(); }},
      {"decline", [](const KRUser& user,
                     const KRTransaction& transaction) { KRTransactionsManager::decline(transaction, user).get(); }},
      {"autosign", autosign, true},
      {"autosign, once it has found the user registered", autosign, true, "TLV Transaction "},
  };
  for (const auto& [name, call, autosigns, deletedAt] : calls) {
    SCOPED_TRACE(name);
    server::UserRecord record = GetParam().record();
    if (autosigns) {
      record.keyFlags |= server::kAutosign;
    }
    KRUser user = enrolled(activated(server::enrol(bank, record)));
    if (autosigns) {
      KRAutoSigner::registerToAutosign(user).get();
      user = onlyUser();
    }
    bank.addTransaction({.id = name});
    const KRTransaction transaction = KRTransactionsManager::getTransaction(name, user).get();
    waitForBackgroundWork();
    // The call has found the user listed by then.
    std::atomic<bool> deleted = false;
    onLogLine(
        std::string{deletedAt},
        [&] {
          if (!deleted.exchange(true)) {
            EXPECT_TRUE(ChildProcess{deleteTheOnlyUser}.succeeds());
          }
        },
        LineMatch::start);
    EXPECT_KRERROR(call(user, transaction), userNotFound);
    KRSDK::setLogger(nullptr);
    EXPECT_TRUE(deleted);
    EXPECT_THAT(Users::users(), testing::IsEmpty());
    EXPECT_EQ(bank.verdict(name), server::Verdict::Pending);
  }
}

/// A second app of the person's: it changes the password from the first argument to the second, and prints whether the
/// change took.
const ChildRoutine changeThePassword{"changeThePassword", [](const ChildArguments& arguments) {
                                       startSDK();
                                       const KRUser user = Users::users().at(0);
                                       std::cout << (Users::submit(arguments.at(0), user).result().ok() &&
                                                     Users::store(user, std::nullopt, arguments.at(1)).result().ok())
                                                 << std::endl;
                                       waitForBackgroundWork();
                                     }};

using GostSigning = EachUserKind;
INSTANTIATE_TEST_SUITE_P(, GostSigning, testing::Values(UserKind{Family::Gost, false}, UserKind{Family::Gost, true}),
                         testing::PrintToStringParamName());

TEST_P(GostSigning, AConfirmationWhoseContainerAnotherProcessChangesAsItSignsFailsWithTheErrorOfTheChange) {
  const struct {
    const ChildRoutine* change;
    ChildArguments arguments;
    KRError::Code code;
  } changes[] = {
      {&deleteTheOnlyUser, {}, KRError::userNotFound},
      {&changeThePassword, {std::string{kPassword}, std::string{kNewPassword}}, KRError::invalidPassword},
  };
  for (const auto& [change, arguments, code] : changes) {
    SCOPED_TRACE(change->name);
    const KRUser user = enrol();
    bank.addTransaction({.id = change->name});
    const KRTransaction transaction = KRTransactionsManager::getTransaction(change->name, user).get();
    waitForBackgroundWork();
    // The confirmation has opened the entry with the password, and the container is all that is left.
    std::atomic<bool> changed = false;
    onLogLine(
        "Signing ",
        [&, change = change, &arguments = arguments] {
          if (!changed.exchange(true)) {
            EXPECT_TRUE((ChildProcess{*change, arguments}.succeeds()));
          }
        },
        LineMatch::start);
    EXPECT_EQ(codeThrownBy<KRError>([&] { KRTransactionsManager::sign(transaction, user, {}, {}).get(); }), code);
    KRSDK::setLogger(nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(bank.verdict(change->name), server::Verdict::Pending);
    if (code == KRError::invalidPassword) {
      EXPECT_TRUE(signsFor(bank, onlyUser(), kNewPassword));
      Users::deleteUser(onlyUser());
      waitForBackgroundWork();
    }
  }
}

TEST_P(GostSigning, AConfirmationWhoseContainerIsBehindAnEntryThatItsPasswordOpensSignsOnceTheContainerFollows) {
  const KRUser user = enrol();
  bank.addTransaction({.id = "t1"});
  const KRTransaction transaction = KRTransactionsManager::getTransaction("t1", user).get();
  waitForBackgroundWork();
  // As the confirmation signs, another process has changed the password away and back to this one, and has written the
  // entry of the change back but not yet the container, which still takes the PIN from between.
  std::atomic<bool> changed = false;
  onLogLine(
      "Signing ",
      [&] {
        if (changed.exchange(true)) {
          return;
        }
        const SecretBytes password{kPassword};
        const SecretBytes between = RaredeRurCryptor::containerPin(SecretBytes{kNewPassword});
        GostCSP::changePin(user.uniqueID(), RaredeRurCryptor::containerPin(password), between);
        sqlite::Statement update = sqlite::Database{KRSDK::defaultDatabaseURL()}.prepare(
            "UPDATE KRUserEntity SET formerContainerPin = ? WHERE isRemoved = 0");
        update.bind(KeysManager::encryptLocally(cryptorFor(user).encrypt(between, password, asBytes(user.userID))));
        update.step();
      },
      LineMatch::start);
  KRTransactionsManager::sign(transaction, user, {}, {}).get();
  KRSDK::setLogger(nullptr);
  EXPECT_TRUE(changed);
  EXPECT_EQ(bank.verdict("t1"), server::Verdict::Confirmed);
  EXPECT_TRUE(signsFor(bank, onlyUser(), kPassword));
}

TEST_P(KeyLife, ARenewalAndAPasswordChangeInAnotherProcessLeaveThePasswordThatWasSetLast) {
  const KRUser user = enrol();
  // The change ends before the renewal is called, or while the renewal waits for it with the server holding the
  // change's set request: the secret that this process holds is from before, and the renewal must not store the keys
  // under it. Or the renewal goes first, and the change waits for it.
  const struct {
    std::string_view held, after;
  } rounds[] = {{"", kNewPassword}, {"credentials/set", "a third one"}, {"renew/response", "a fourth one"}};
  std::string_view before = kPassword;
  for (const auto& [held, after] : rounds) {
    SCOPED_TRACE(held);
    const bool renewalFirst = held.starts_with("renew/");
    if (!held.empty() && !renewalFirst && !GetParam().online) {
      continue;  // Nothing of the change goes to the server.
    }
    const KRUser current = onlyUser();
    Users::submit(before, current).get();
    const auto logger = RecordingLogger::install();
    bank.http().forgetRequests();
    if (!held.empty()) {
      bank.http().hold(std::string{held});
    }
    std::optional<Task<KRUser>> renewal;
    if (renewalFirst) {
      renewal.emplace(Users::renew(current));
      bank.http().awaitRequests(std::string{held});
    }
    bool changed = false;
    {
      ChildProcess change{changeThePassword, {std::string{before}, std::string{after}}};
      if (!held.empty()) {
        if (!renewalFirst) {
          bank.http().awaitRequests(std::string{held});
          renewal.emplace(Users::renew(current));
        }
        bank.http().release();
      }
      changed = change.readLine() == "1";
      EXPECT_TRUE(change.succeeds());
    }
    if (!renewal) {
      renewal.emplace(Users::renew(current));
    }

    if (renewalFirst) {
      EXPECT_NE(renewal->get().uniqueID(), current.uniqueID());
    } else {
      EXPECT_TRUE(changed);
      EXPECT_KRERROR(renewal->get(), handleInvalid);
      EXPECT_TRUE(bank.http().requests("renew/response").empty());
      EXPECT_EQ(logger->text().find("New public key"), std::string::npos);
      EXPECT_EQ(onlyUser().uniqueID(), current.uniqueID());
    }
    const std::string_view last = changed ? after : before;
    EXPECT_FALSE(signsFor(bank, onlyUser(), changed ? before : after));
    EXPECT_TRUE(signsFor(bank, onlyUser(), last));
    Users::submit(last, onlyUser()).get();
    if (last != after) {
      Users::store(onlyUser(), std::nullopt, after).get();
    }
    before = after;
  }
}

TEST_P(KeyLife, ADeletionWaitsForACallBegunWithTheValueFromBeforeARenewal) {
  const KRUser user = enrol();
  waitForBackgroundWork();
  bank.http().hold("transactions/get_list");
  const Task<std::vector<std::string>> listing = KRTransactionsManager::getTransactionsList(user);
  bank.http().awaitRequests("transactions/get_list");
  const KRUser renewed = Users::renew(user).get();

  WaitingDeletion deletion{renewed};
  EXPECT_FALSE(deletion.returnedAtOnce()) << "the deletion returned while a call for the person was under way";
  bank.http().release();
  deletion.join();
  (void)listing.result();
  EXPECT_THAT(Users::users(), testing::IsEmpty());
}

TEST_P(KeyLife, ARenewalWithAPasswordThatAnotherProcessHasChangedSinceKeepsTheChange) {
  const KRUser user = enrol();
  ASSERT_TRUE((ChildProcess{changeThePassword, {std::string{kPassword}, std::string{kNewPassword}}}.succeeds()));
  // The secret from before the change no longer opens the keys, so no renewed user is stored, or set at the server,
  // under the password that the change replaced.
  EXPECT_KRERROR(Users::renew(user).get(), handleInvalid);
  EXPECT_THAT(bank.http().requests("key/renew/response"), testing::IsEmpty());

  Users::submit(kNewPassword, onlyUser()).get();
  const KRUser renewed = Users::renew(onlyUser()).get();
  EXPECT_EQ(onlyUser().uniqueID(), renewed.uniqueID());
  EXPECT_TRUE(signsFor(bank, renewed, kNewPassword));
}

TEST_P(KeyLife, ADeletionWithAValueFromBeforeTwoRenewalsRemovesThePersonAndReportsItOnce) {
  const KRUser user = enrol();
  const KRUser once = Users::renew(user).get();
  Users::submit(kPassword, once).get();
  Users::renew(once).get();
  waitForBackgroundWork();
  Users::deleteUser(user);
  EXPECT_THAT(Users::users(), testing::IsEmpty());
  waitForBackgroundWork();
  EXPECT_EQ(std::ranges::count(bank.user("u1").events, "key_deleted"), 1);
}

TEST_P(KeyLife, ADeletionOfEitherEntryWhileARenewalRegistersLeavesNoEntryAndNothingSentAfterIt) {
  for (const bool refused : {false, true}) {
    for (const bool ofTheRenewed : {false, true}) {
      SCOPED_TRACE(testing::Message{} << (ofTheRenewed ? "renewed entry" : "current entry")
                                      << (refused ? ", registration refused" : ""));
      const KRUser user = enrol();
      waitForBackgroundWork();
      const auto reported = std::ranges::count(bank.user("u1").events, "key_deleted");
      bank.http().forgetRequests();
      bank.http().hold("renew/register");
      const Task<KRUser> renewal = Users::renew(user);
      bank.http().awaitRequests("renew/register");
      const std::vector<KRUser> listed = Users::users();
      ASSERT_EQ(listed.size(), 2U);
      std::thread deletion = deleteAside(ofTheRenewed ? listed.back() : user);
      // Begun while the deletion waits for the renewal, it must not outlive the deletion.
      const Task<void> submission = Users::submit(kPassword, user);
      if (refused) {
        bank.refuse("renew/register");
      }
      bank.http().release();
      deletion.join();
      EXPECT_THAT(Users::users(), testing::IsEmpty());
      const std::size_t sent = bank.http().requests().size();

      EXPECT_ANY_THROW(renewal.get());
      EXPECT_ANY_THROW(submission.get());
      waitForBackgroundWork();
      EXPECT_THAT(Users::users(), testing::IsEmpty());
      EXPECT_EQ(std::ranges::count(bank.user("u1").events, "key_deleted"), reported + 1);
      const auto requests = bank.http().requests();
      for (auto request = requests.begin() + static_cast<std::ptrdiff_t>(sent); request != requests.end(); ++request) {
        EXPECT_THAT(request->body, HasSubstr(R"("event_type":"key_deleted")")) << request->target;
      }
    }
  }
}

TEST_P(KeyLife, ARenewalKeepsARenameMadeMeanwhile) {
  const KRUser user = enrol();
  bank.http().hold("renew/response");
  const Task<KRUser> renewal = Users::renew(user);
  bank.http().awaitRequests("renew/response");
  Users::store(user, "Renamed", std::nullopt).get();
  bank.http().release();
  EXPECT_EQ(renewal.get().name, "Renamed");
  EXPECT_EQ(onlyUser().name, "Renamed");
}

TEST_P(KeyLife, OfTwoRenewalsAtOnceTheLaterFindsTheUserReplaced) {
  const KRUser user = enrol();
  bank.http().hold("renew/register");
  const Task<KRUser> earlier = Users::renew(user);
  bank.http().awaitRequests("renew/register");
  const Task<KRUser> later = Users::renew(user);
  bank.http().release();
  const KRUser renewed = earlier.get();
  EXPECT_KRERROR(later.get(), userNotFound);
  EXPECT_EQ(bank.http().requests("renew/register").size(), 1);
  EXPECT_EQ(onlyUser().uniqueID(), renewed.uniqueID());
  EXPECT_TRUE(signsFor(bank, onlyUser()));
}

TEST(Renewal, RequestKeepsThePasswordAndNeedsRandomnessForItsSalt) {
  startSDK();
  const KRUser user = storedUser(KRUser::CryptingType::ecdsa);
  const RenewRequest request = renewRequest(user);
  EXPECT_EQ(request.password, SecretBytes{kPassword});
  EXPECT_NE(request.salt, renewRequest(user).salt);
  EXPECT_TRUE(ChildProcess{renewWithoutRandomness}.succeeds());
}

TEST(Renewal, LeavesTheFingerprintOutUnlessTheUserAsksForIt) {
  startSDK();
  StandInServer bank;
  const KRUser user = enrolled(activated(enrol(bank, {.userID = "u1", .keyFlags = server::kRemoteUpdate})));
  const KRUser renewed = Users::renew(user).get();
  EXPECT_EQ(bank.http().requests("renew/register").at(0).member("/device_fingerprint"), std::nullopt);
  EXPECT_TRUE(signsFor(bank, renewed));
  waitForBackgroundWork();
}

TEST_P(KeyLife, WhicheverStepOfARenewalIsRefusedTheStoredUserSigns) {
  enrol();
  std::vector<std::string> steps{"renew/challenge", "renew/response", "renew/register"};
  if (GetParam().online) {
    steps.insert(steps.end(), {"key/activate", "credentials/get_salt", "credentials/set"});
  }
  for (const std::string& step : steps) {
    bank.refuse(step);
    EXPECT_SERVER_ERROR(Users::renew(onlyUser()).get(), requestError) << step;
    EXPECT_TRUE(signsFor(bank, onlyUser())) << step;
  }
}

TEST_P(KeyLife, ARenewalWhoseLastAnswerIsLostKeepsTheKeyThatTheServerTook) {
  const KRUser user = enrol();
  KRSDK::setURLSession(std::make_shared<LostAnswer>("renew/register"));
  EXPECT_THROW(Users::renew(user).get(), URLError);
  EXPECT_TRUE(signsFor(bank, Users::users().at(1)));
}

TEST_P(KeyLife, TheLogHoldsNoSecret) {
  const auto logger = RecordingLogger::install();
  std::vector<std::string> secrets{std::string{kPassword}, std::string{kNewPassword}, "backup password"};
  const auto noteSecrets = [&] {
    const server::UserRecord known = bank.user("u1");
    secrets.insert(secrets.end(), {known.kHMAC, known.kAuth, known.kHMAC + known.kAuth,
                                   server::hash(known.family, known.kHMAC + known.kAuth)});
    for (const auto& credential : {known.activation, known.password}) {
      if (credential) {
        secrets.insert(secrets.end(), {credential->checkValue, credential->value});
      }
    }
  };

  const std::string document = server::enrol(bank, GetParam().record());
  KRUser user = enrolled(activated(document));
  noteSecrets();
  user = Users::renew(user).get();
  noteSecrets();
  Users::submit(kPassword, user).get();
  Users::store(user, std::nullopt, kNewPassword).get();
  noteSecrets();
  KRUserRestore::restore(KRUserRestore::createBackupData(user, "backup password").get(), "backup password").get();
  noteSecrets();
  Users::deleteUser(user);
  waitForBackgroundWork();

  const Json parsed = Json::parse(document);
  secrets.push_back(JsonDecoder{parsed}["encrypted_key"].required<std::string>("data"));
  secrets.insert(secrets.end(), {bank.user("u1").templateValue, server::hash(GetParam().family, kPassword),
                                 "code: " + std::string{server::kActivationCode}});
  for (const server::HttpRequest& request : bank.http().requests()) {
    if (const auto mac = request.header("KR-Authorization")) {
      secrets.push_back(*mac);
    }
    for (const char* member : {"/activation", "/auth_value", "/check_value", "/confirm_code", "/hmac"}) {
      if (const auto value = request.member(member)) {
        secrets.push_back(*value);
      }
    }
  }
  const std::string log = logger->text();
  EXPECT_THAT(log, HasSubstr("sensitive Users: Password: <withheld>"));
  for (const std::string& secret : secrets) {
    for (const std::string& form : {secret, server::toHex(secret), server::toBase64(secret)}) {
      EXPECT_EQ(log.find(form), log.npos) << "secret " << &secret - secrets.data();
    }
  }
}

using OnlinePassword = EachUserKind;
INSTANTIATE_TEST_SUITE_P(, OnlinePassword, testing::Values(UserKind{Family::Ecdsa, true}, UserKind{Family::Gost, true}),
                         testing::PrintToStringParamName());

/// The second starts while the server holds the first one's set request. Gives the second's outcome.
Result<void> storeTwiceAtOnce(StandInServer& bank, const KRUser& user, std::string_view first,
                              std::string_view second) {
  bank.http().forgetRequests();
  bank.http().hold("credentials/set");
  const Task<void> earlier = Users::store(user, "Name", first);
  bank.http().awaitRequests("credentials/set");
  const Task<void> later = Users::store(user, "Name", second);
  bank.http().release();
  EXPECT_TRUE(earlier.result().ok());
  return later.result();
}

TEST_P(OnlinePassword, StoredTwiceAtOnceLeavesTheUserUnderTheOneThatTheServerKept) {
  const KRUser user = activated(server::enrol(bank, GetParam().record()));
  registerUser(user);
  const std::pair<std::string_view, std::string_view> rounds[] = {
      {kPassword, kNewPassword}, {"a third one", "a third one"}, {"a fourth one", "a fifth one"}};
  std::string_view held = kPassword;
  for (const auto& [first, second] : rounds) {
    SCOPED_TRACE(first);
    if (first != kPassword) {
      Users::submit(held, onlyUser()).get();
    }
    const KRUser current = Users::users().empty() ? user : onlyUser();
    EXPECT_KRERROR(storeTwiceAtOnce(bank, current, first, second).get(), handleInvalid);
    EXPECT_EQ(bank.http().requests("credentials/").size(), 2) << "the later one asked the server";
    held = first;
    EXPECT_TRUE(signsFor(bank, onlyUser(), held));
  }
}

TEST_P(OnlinePassword, IsProvedWithTheSaltOfTheEntryNotOfTheHostsValue) {
  const KRUser user = enrol();
  KRSDK::setURLSession(std::make_shared<LostAnswer>("credentials/set"));
  EXPECT_THROW(Users::store(user, std::nullopt, kNewPassword).get(), URLError);
  KRSDK::setURLSession(nullptr);
  const KRUser held = onlyUser();
  Users::submit(kNewPassword, held).get();
  EXPECT_NE(onlyUser().internal.credentialsSalt, held.internal.credentialsSalt) << "no change was finished";

  bank.http().forgetRequests();
  Users::submit(kNewPassword, held).get();
  EXPECT_EQ(bank.http().requests("credentials/").size(), 1);
  EXPECT_TRUE(signsFor(bank, held, kNewPassword));
}

TEST_P(OnlinePassword, ASubmissionForTheRenewedUserWaitsForTheRenewalToSetItsPassword) {
  enrol();
  bank.http().forgetRequests();
  bank.http().hold("credentials/set");
  const Task<KRUser> renewal = Users::renew(onlyUser());
  bank.http().awaitRequests("credentials/set");
  const KRUser renewed = onlyUser();
  // Either the submission waits for the renewal, or it goes to the server on its own.
  const Signal waitsOrSends;
  onLogLine("Waiting for the other work of the user u1 with the server", waitsOrSends);
  KRSDK::setURLSession(std::make_shared<WatchedSession>("credentials/get_salt", waitsOrSends));
  const Task<void> submission = Users::submit(kPassword, renewed);
  waitsOrSends.await();
  bank.http().release();

  EXPECT_EQ(renewal.get().uniqueID(), renewed.uniqueID());
  submission.get();
  KRSDK::setURLSession(nullptr);
  EXPECT_EQ(bank.http().requests("credentials/set").size(), 1);
  EXPECT_TRUE(signsFor(bank, onlyUser()));
  bank.addTransaction({.id = "t1"});
  KRTransactionsManager::sign(KRTransactionsManager::getTransaction("t1", onlyUser()).get(), onlyUser(), {}, {}).get();
  EXPECT_EQ(bank.verdict("t1"), server::Verdict::Confirmed);
}

TEST_P(OnlinePassword, ARenewalBegunWithAValueFromBeforeAPasswordChangeStoresTheSaltOfTheEntry) {
  const KRUser before = enrol();
  Users::store(before, std::nullopt, kNewPassword).get();
  Users::submit(kNewPassword, before).get();
  // While the server sets no password for the renewed user, the password goes on being proved with the salt that the
  // renewal stored.
  bank.refuse("credentials/set", server::ErrorCode::RequestError, server::HttpListener::kAlways);
  EXPECT_SERVER_ERROR(Users::renew(before).get(), requestError);
  EXPECT_TRUE(signsFor(bank, onlyUser(), kNewPassword));
}

TEST_P(OnlinePassword, ASubmissionWhoseUserAnotherProcessDeletesBeforeTheServerAnswersFindsTheUserGone) {
  const KRUser user = enrol();
  user.reset();
  waitForBackgroundWork();
  bank.http().forgetRequests();
  bank.http().hold("credentials/auth");
  const Task<void> submission = Users::submit(kPassword, user);
  bank.http().awaitRequests("credentials/auth");
  EXPECT_TRUE(ChildProcess{deleteTheOnlyUser}.succeeds());
  bank.http().release();
  EXPECT_KRERROR(submission.get(), userNotFound);
  EXPECT_FALSE(HandlesManager::shared().findHandle(HandleType::password, user));
}

TEST_P(OnlinePassword, ADeletionInAnotherProcessOnceARenewalHasReplacedTheUserRemovesAndReportsTheRenewedOne) {
  for (const std::string step : {"credentials/get_salt", "credentials/set"}) {
    SCOPED_TRACE(step);
    const KRUser user = enrol();
    bank.http().forgetRequests();
    bank.http().hold(step);
    const Task<KRUser> renewal = Users::renew(user);
    bank.http().awaitRequests(step);
    const auto reported = std::ranges::count(bank.user("u1").events, "key_deleted");
    EXPECT_TRUE((ChildProcess{deleteTheEntry, {user.internal.storageID}}.succeeds()));
    bank.http().release();

    EXPECT_KRERROR(renewal.get(), userNotFound);
    waitForBackgroundWork();
    EXPECT_THAT(Users::users(), testing::IsEmpty());
    EXPECT_EQ(std::ranges::count(bank.user("u1").events, "key_deleted"), reported + 1);
    for (const KRUser& entry : everyEntry(user)) {
      EXPECT_FALSE(hasSigningKey(entry));
    }
  }
}

struct OnlineUser : testing::Test {
  OnlineUser() {
    startSDK();
    user = enrolled(activated(enrol(bank, UserKind{Family::Gost, true}.record())));
  }
  ~OnlineUser() override { waitForBackgroundWork(); }

  Task<void> changePassword() const { return Users::store(user, std::nullopt, kNewPassword); }

  StandInServer bank;
  KRUser user;
};

TEST_F(OnlineUser, ThePasswordIsProvedWithTheSaltOfTheSetAnswerNotTheOffered) {
  bank.withRecords([](server::Records& records) { records.users.at("u1").expectedPassword = kNewPassword; });
  changePassword().get();
  const server::UserRecord known = bank.user("u1");
  EXPECT_NE(known.password.value().salt, known.offeredSalt);
  EXPECT_EQ(reloaded(user).internal.credentialsSalt, toBytes(known.password->salt));
  EXPECT_TRUE(signsFor(bank, onlyUser(), kNewPassword));
}

TEST_F(OnlineUser, ARefusedPasswordChangeChangesNothing) {
  for (const char* step : {"credentials/get_salt", "credentials/set"}) {
    bank.refuse(step);
    EXPECT_SERVER_ERROR(changePassword().get(), requestError) << step;
    EXPECT_FALSE(signsFor(bank, onlyUser(), kNewPassword)) << step;
    EXPECT_TRUE(signsFor(bank, onlyUser())) << step;
  }
}

TEST_F(OnlineUser, APasswordChangeThatNeverArrivedIsForgottenOnceTheOldPasswordWorks) {
  bank.http().drop("credentials/set");
  EXPECT_THROW(changePassword().get(), URLError);
  EXPECT_TRUE(signsFor(bank, onlyUser()));
  EXPECT_FALSE(signsFor(bank, onlyUser(), kNewPassword));
}

TEST_F(OnlineUser, APasswordChangeWhoseAnswerIsLostIsFinishedByTheNewPassword) {
  KRSDK::setURLSession(std::make_shared<LostAnswer>("credentials/set"));
  EXPECT_THROW(changePassword().get(), URLError);
  KRSDK::setURLSession(nullptr);
  EXPECT_FALSE(signsFor(bank, onlyUser()));

  bank.refuse("credentials/set");
  EXPECT_FALSE(signsFor(bank, onlyUser(), kNewPassword));
  EXPECT_FALSE(onlyUser().isReadyToSign());
  EXPECT_TRUE(signsFor(bank, onlyUser(), kNewPassword));
}

TEST_F(OnlineUser, CancellingCannotPartTheServersPasswordFromTheStores) {
  bank.http().forgetRequests();
  bank.http().hold("credentials/set");
  const Task<void> change = changePassword();
  bank.http().awaitRequests("credentials/set");
  change.cancel();
  bank.http().release();
  change.get();
  EXPECT_TRUE(signsFor(bank, onlyUser(), kNewPassword));
}

TEST_F(OnlineUser, AWorkLockOrStoreThatCannotBeUsedFailsEachCallWithAFileError) {
  KRUser autosigning = user;
  autosigning.options = KRUserOptions{server::kAutosign};
  const std::pair<const char*, std::function<void()>> lockingCalls[] = {
      {"store", [&] { changePassword().get(); }},
      {"submit", [&] { Users::submit(kPassword, user).get(); }},
      {"registerToAutosign", [&] { KRAutoSigner::registerToAutosign(autosigning).get(); }},
      {"renew", [&] { Users::renew(user).get(); }},
  };
  Users::submit(kPassword, user).get();  // Which leaves the user's lock file.
  const std::filesystem::path folder = platform::documentsDirectory() / "user-work";
  std::vector<std::filesystem::path> lockFiles;
  std::ranges::copy(std::filesystem::directory_iterator{folder}, std::back_inserter(lockFiles));
  ASSERT_THAT(lockFiles, testing::SizeIs(1));
  const std::pair<FileError, std::function<void()>> faults[] = {
      {FileError::fileExists, [&] { replaceFile(folder, asBytes("not a folder")); }},
      {FileError::isADirectory, [&] { create_directories(lockFiles[0]); }},
  };
  for (const auto& [error, makeUnusable] : faults) {
    std::filesystem::remove_all(folder);
    makeUnusable();
    for (const auto& [name, call] : lockingCalls) {
      EXPECT_EQ(thrownBy<FileError>(call), error) << name;
    }
  }
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(signsFor(bank, onlyUser()));

  // Another process that holds the store longer than anyone waits for it.
  sqlite::Database store{KRSDK::defaultDatabaseURL()};
  store.execute("BEGIN IMMEDIATE");
  EXPECT_EQ(thrownBy<FileError>([&] { Users::store(user, "Renamed", std::nullopt).get(); }),
            FileError{FileError::deviceOrResourceBusy});
  store.execute("ROLLBACK");
  {
    const FileFaults full{Fault::DiskFull, 0, FileCalls::All, KRSDK::defaultDatabaseURL()};
    EXPECT_EQ(thrownBy<FileError>([&] { Users::store(user, "Renamed", std::nullopt).get(); }),
              FileError{FileError::noSpaceLeftOnDevice});
    EXPECT_EQ(thrownBy<FileError>([&] { Users::deleteUser(user); }), FileError{FileError::noSpaceLeftOnDevice});
  }
  EXPECT_EQ(onlyUser().name, user.name);
  EXPECT_TRUE(signsFor(bank, onlyUser()));
}

TEST_F(OnlineUser, ARenewalStopsShortOfWhatWouldLockTheUserOut) {
  StandInServer otherBank;
  for (const server::UserRecord& stranger :
       {server::UserRecord{.userID = "u2", .family = Family::Gost}, server::UserRecord{.userID = "u1"}}) {
    const Json answer =
        Json::Object{{"answer_type", "key"},
                     {"answer_version", 1},
                     {"answer", Json::Object{{"result", Json::Object{{"error_code", 0}, {"error_message", ""}}},
                                             {"key", Json::Object{{"key_json", enrol(otherBank, stranger)}}}}}};
    bank.http().answer("renew/response", {.body = answer.dump()});
    EXPECT_KRERROR(Users::renew(user).get(), internalError);
  }
  HandlesManager::shared().removeHandle(HandleType::originalPassword, user);
  EXPECT_KRERROR(Users::renew(user).get(), handleInvalid);

  EXPECT_THAT(bank.http().requests("renew/register"), testing::IsEmpty());
  EXPECT_TRUE(signsFor(bank, onlyUser()));
}

}  // namespace
}  // namespace krsdk::test
