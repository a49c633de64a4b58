#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base/files.h"
#include "platform/crypto/sha256.h"
#include "sdk/common/housekeeping.h"
#include "sdk/models/binary_data_cache.h"
#include "tests/sdk/transactions/bank_test.h"
#include "tests/support/child_process.h"
#include "tests/support/server/envelope.h"

// The other ways to answer a transaction: in an operation, for a login, and by autosign.

namespace krsdk::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using Operation = BankTest;
using Operations = KROperationsManager;

TEST_F(Operation, GoesInOneRequestAndReportsRefusalsByTransaction) {
  Bank bank{KRUser::CryptingType::gost};
  bank.addTransaction(
      {.id = "yes", .type = "CSR", .snippet = "10", .binaryData = "one", .extendedCheck = true, .operationID = "o1"});
  bank.addTransaction({.id = "altered", .binaryData = "two", .operationID = "o1"});
  bank.addTransaction({.id = "no", .binaryData = "three", .operationID = "o1"});
  EXPECT_THAT(Operations::getOperationsList(bank.customer).get(), ElementsAre("o1"));
  const KROperation operation = Operations::getOperation("o1", bank.customer).get();
  EXPECT_EQ(operation.description.value().text, "Operation o1");

  std::vector<KRTransaction> members = operation.transactions;
  members.at(1).text = "Pay 1000";
  const auto process = [&] {
    Operations::process(operation, {members[0], members[1]}, {members.at(2)}, bank.customer,
                        bank.agreeOnCodeword("swordfish"))
        .get();
  };
  Transactions::getTransactionBinaryData(members[0], bank.customer).get();
  Transactions::getTransactionBinaryData(members[1], bank.customer).get();
  EXPECT_KRERROR(process(), binaryDataIsRequired);
  EXPECT_THAT(bank.http().requests("/process"), IsEmpty());

  Transactions::getTransactionBinaryData(members[2], bank.customer).get();
  EXPECT_EQ(thrownBy<KRError>(process), KRError(KRError::ServerErrors{{"altered", KRServerError::invalidHmac}}));
  EXPECT_EQ(bank.http().requests("/process").size(), 1);
  EXPECT_EQ(bank.verdict("yes"), Verdict::Confirmed);
  EXPECT_EQ(bank.verdict("no"), Verdict::Declined);
  EXPECT_FALSE(members[0].storedBinaryDataURL() || members[2].storedBinaryDataURL());
  EXPECT_TRUE(members[1].storedBinaryDataURL());
}

TEST_F(Operation, CanBeAnsweredWhole) {
  Bank bank;
  bank.addTransaction({.id = "yes", .operationID = "o1"});
  bank.addTransaction({.id = "no", .operationID = "o2"});
  Operations::confirmEntireOperation(Operations::getOperation("o1", bank.customer).get(), bank.customer, {}).get();
  Operations::declineEntireOperation(Operations::getOperation("o2", bank.customer).get(), bank.customer, {}).get();
  EXPECT_EQ(bank.verdict("yes"), Verdict::Confirmed);
  EXPECT_EQ(bank.verdict("no"), Verdict::Declined);
}

struct Login : BankTest {
  static constexpr int kNow = 1'700'000'000;

  explicit Login(int version = Bank::kLatestVersion, KRUser::CryptingType type = KRUser::CryptingType::ecdsa)
      : bank{type, version} {
    bank.withRecords([](server::Records& records) { records.pinnedTime = kNow; });
  }

  KRLogin scan(const Json::Object& changes = {}) const {
    Json::Object code{{"type", "login"},
                      {"sysId", "s1"},
                      {"sid", "session"},
                      {"expires", kNow + 1},
                      {"pulp", base64String(asBytes("pulp"))},
                      {"loqUrl", bank.loginURL()}};
    for (const auto& [key, value] : changes) {
      code.set(key, value);
    }
    return KRLogin::importFromJSON(Json{code}.dump());
  }

  void expectEachServerGetsWhatItMay();

  std::shared_ptr<FixedClock> clock = FixedClock::install(kNow);
  Bank bank;
};

struct GostLogin : Login {
  GostLogin() : Login{Bank::kLatestVersion, KRUser::CryptingType::gost} {}
};

TEST_F(Login, ARetrySignsThePulpOnce) {
  const std::optional<std::string> documents[] = {std::nullopt, "p", "a longer document"};
  for (const auto& document : documents) {
    const std::string id = document.value_or("none");
    bank.addTransaction({.id = id, .type = "LOGIN", .binaryData = document, .loginSession = id, .pulp = "pulp"});
    const KRLogin login = scan({{"sid", id}});
    const KRTransaction transaction = login.requestLoginTransaction(bank.customer).get();
    bank.refuse("/confirm");
    EXPECT_SERVER_ERROR(login.confirm(transaction, bank.customer).get(), requestError);
    // The file that the pulp extended keeps the format's name, the SHA-256 of system and transaction ID.
    const auto file = transaction.storedBinaryDataURL().value();
    EXPECT_EQ(file.filename(), hexString(platform::sha256(asBytes("s1" + id))));
    EXPECT_EQ(readFileIfPresent(file), toBytes(document.value_or("") + "pulp"));
    login.confirm(transaction, bank.customer).get();
    EXPECT_EQ(bank.verdict(id), Verdict::Confirmed);
  }
}

TEST_F(Login, ALaterLoginsPulpTakesThePlaceOfARefusedOnes) {
  // The last document ends with the first login's pulp, and keeps it.
  const std::optional<std::string> documents[] = {std::nullopt, "document", "textpulpA"};
  for (const auto& document : documents) {
    const std::string id = document.value_or("none");
    bank.addTransaction({.id = id, .type = "LOGIN", .binaryData = document, .loginSession = id, .pulp = "pulpA"});
    const KRLogin first = scan({{"sid", id}, {"pulp", base64String(asBytes("pulpA"))}});
    const KRTransaction transaction = first.requestLoginTransaction(bank.customer).get();
    bank.refuse("/confirm");
    EXPECT_SERVER_ERROR(first.confirm(transaction, bank.customer).get(), requestError);

    bank.withRecords([&](server::Records& records) { records.transactions.back().pulp = "pulpB"; });
    const KRLogin second = scan({{"sid", id}, {"pulp", base64String(asBytes("pulpB"))}});
    second.confirm(second.requestLoginTransaction(bank.customer).get(), bank.customer).get();
    EXPECT_EQ(bank.verdict(id), Verdict::Confirmed);
  }
  // What was kept of each document goes with it once the transaction is settled.
  for (const auto& entry : std::filesystem::recursive_directory_iterator{sdkCachesDirectory()}) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

/// Makes the record of what was downloaded of the login's document a pipe, so that a binding that reads it waits inside
/// its lock until `letGo()`, and then reads no record: as for a file from before records were kept.
struct HeldBinding {
  explicit HeldBinding(const KRTransaction& transaction)
      : record{binaryDataRecordFile(ownBinaryDataFile(transaction).value())} {
    std::filesystem::remove(record);
    EXPECT_EQ(::mkfifo(record.c_str(), 0600), 0);
  }

  /// Returns once the binding reads the record.
  void await() { writer.emplace(record, std::ios::binary); }
  void letGo() {
    if (!writer) {
      await();
    }
    writer.reset();
  }

  std::filesystem::path record;
  std::optional<std::ofstream> writer;
};

TEST_F(Login, ABindingInAnotherProcessMeanwhileLeavesTheDocumentWhole) {
  bank.addTransaction({.id = "t1", .type = "LOGIN", .binaryData = "document", .loginSession = "t1", .pulp = "pulpA"});
  const KRLogin first = scan({{"sid", "t1"}, {"pulp", base64String(asBytes("pulpA"))}});
  const KRTransaction transaction = first.requestLoginTransaction(bank.customer).get();
  const std::filesystem::path file = ownBinaryDataFile(transaction).value();
  HeldBinding held{transaction};
  bank.refuse("/confirm");
  Task<void> answer = first.confirm(transaction, bank.customer);
  held.await();
  // Another process binds the same pulp as this one looks at the file.
  PendingFile bound{file};
  bound.write(asBytes("documentpulpA"));
  commitBinaryData(transaction, bound);
  held.letGo();
  EXPECT_SERVER_ERROR(answer.get(), requestError);
  EXPECT_EQ(transaction.downloadedBinaryData(), toBytes("documentpulpA"));

  bank.withRecords([&](server::Records& records) { records.transactions.back().pulp = "pulpB"; });
  scan({{"sid", "t1"}, {"pulp", base64String(asBytes("pulpB"))}}).confirm(transaction, bank.customer).get();
  EXPECT_EQ(bank.verdict("t1"), Verdict::Confirmed);
}

// A host forks while a thread of its own binds a login's pulp: the child answers other logins.
TEST_F(Login, AForkedChildAnswersThoughAThreadOfItsParentWasBindingAPulp) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  std::vector<KRTransaction> transactions;
  for (const std::string id : {"t1", "t2", "t3"}) {
    bank.addTransaction({.id = id, .type = "LOGIN", .binaryData = "document", .loginSession = id, .pulp = "pulp"});
    transactions.push_back(scan({{"sid", id}}).requestLoginTransaction(bank.customer).get());
  }
  HeldBinding held{transactions[0]};
  Task<void> binding = scan({{"sid", "t1"}}).confirm(transactions[0], bank.customer);
  held.await();

  const int outcome = runForked([&] {
    ::alarm(kForkedChildPatienceSeconds);
    scan({{"sid", "t2"}}).confirm(transactions[1], bank.customer).get();
    scan({{"sid", "t3"}}).decline(transactions[2], bank.customer).get();
  });
  held.letGo();
  binding.get();
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
  EXPECT_EQ(bank.verdict("t1"), Verdict::Confirmed);
  EXPECT_EQ(bank.verdict("t2"), Verdict::Confirmed);
  EXPECT_EQ(bank.verdict("t3"), Verdict::Declined);
}

struct LegacyLogin : Login {
  LegacyLogin() : Login{2} {}
};

TEST_F(LegacyLogin, ThePulpFollowsADocumentThatCameInlineOnceAlthoughItEndsLikeThePulp) {
  // Only what was kept of the document as it came tells it from one that the pulp has extended already. A legacy
  // server names no type, so the host says which transaction is the login.
  KRTransaction transaction =
      bank.issue({.id = "t1", .binaryData = "textpulp", .loginSession = "session", .pulp = "pulp"});
  transaction.type = TransactionType::login;
  bank.refuse("confirm_transaction");
  EXPECT_SERVER_ERROR(scan().confirm(transaction, bank.customer).get(), requestError);
  EXPECT_EQ(transaction.downloadedBinaryData(), toBytes("textpulppulp"));
  scan().confirm(transaction, bank.customer).get();
  EXPECT_EQ(bank.verdict("t1"), Verdict::Confirmed);
}

TEST_F(Login, ThePulpNeverStandsInForAnUnfetchedDocument) {
  const KRTransaction transaction =
      bank.issue({.id = "t1", .type = "LOGIN", .binaryData = "document", .loginSession = "session", .pulp = "pulp"});
  EXPECT_KRERROR(scan().confirm(transaction, bank.customer).get(), binaryDataIsRequired);
  EXPECT_EQ(transaction.storedBinaryDataURL(), std::nullopt);
  scan().decline(scan().requestLoginTransaction(bank.customer).get(), bank.customer).get();
  EXPECT_EQ(bank.verdict("t1"), Verdict::Declined);
}

TEST_F(Login, NothingIsSignedWithoutThePulp) {
  const KRTransaction transaction =
      bank.issue({.id = "t1", .type = "LOGIN", .loginSession = "session", .pulp = "pulp"});
  onLogLine("Confirming 1 transactions", KRSDK::clearCaches);
  EXPECT_KRERROR(scan().confirm(transaction, bank.customer).get(), binaryDataIsRequired);
  scan().decline(transaction, bank.customer).get();
  EXPECT_EQ(bank.verdict("t1"), Verdict::Declined);
}

TEST_F(Login, ConfirmsAndDeclinesNothingButALogin) {
  // The code's server names another of the person's transactions. With an empty pulp the signature is the one that the
  // bank expects for it.
  const std::pair<const char*, std::optional<std::string>> named[] = {
      {"PAYMENT", std::nullopt}, {"SIGN_DOCUMENT", "document"}, {"UNDEFINED", "document"}};
  for (const auto& [type, document] : named) {
    const std::string id = type;
    bank.addTransaction({.id = id, .type = type, .binaryData = document, .loginSession = id});
    const KRLogin login = scan({{"sid", id}, {"pulp", ""}});
    EXPECT_KRERROR(login.requestLoginTransaction(bank.customer).get(), invalidQR) << type;
    const KRTransaction transaction = Transactions::getTransaction(id, bank.customer).get();
    EXPECT_KRERROR(login.confirm(transaction, bank.customer).get(), invalidQR) << type;
    EXPECT_KRERROR(login.decline(transaction, bank.customer).get(), invalidQR) << type;
    EXPECT_EQ(transaction.storedBinaryDataURL(), std::nullopt) << type;
    EXPECT_EQ(bank.verdict(id), Verdict::Pending) << type;
  }
  EXPECT_THAT(bank.http().requests("/documents/"), IsEmpty());
  EXPECT_THAT(bank.http().requests("/confirm"), IsEmpty());
  EXPECT_THAT(bank.http().requests("/decline"), IsEmpty());
}

// The user's own server gets what every other request of the user's brings it; a server elsewhere, the session alone.
// A redirect keeps what a request carries within the user's server, leaves a bare one bare, and takes a signed one
// nowhere else.
void Login::expectEachServerGetsWhatItMay() {
  bank.customer.options = KRUserOptions{server::kCollectEvents};
  server::HttpListener elsewhere{[](const server::HttpRequest& request) {
    const std::string session = server::Json::parse(request.body).at("sessionId");
    return server::HttpReply{.body = server::Json{{"transactionId", session}}.dump()};
  }};
  const std::string toTheBank = bank.loginURL() + "/client/getTransactionId";
  bank.http().answer("/moved/client", {.status = 307, .location = toTheBank}, server::HttpListener::kAlways);
  elsewhere.answer("/moved/client", {.status = 307, .location = toTheBank}, server::HttpListener::kAlways);
  const std::string away = elsewhere.url() + "/login/client/getTransactionId";
  bank.http().answer("/off/client", {.status = 307, .location = away}, server::HttpListener::kAlways);
  bank.http().answer("/found/client", {.status = 302, .location = away}, server::HttpListener::kAlways);

  const auto address = [](const std::string& url) { return url.substr(std::string_view{"http://"}.size()); };
  const struct {
    std::string loqURL;
    server::HttpListener& answering;
    bool isUsersServer;
  } servers[] = {
      {bank.loginURL(), bank.http(), true},
      {elsewhere.url() + "/login", elsewhere, false},
      // It has the user's server for a user name.
      {"http://" + address(bank.url()) + "@" + address(elsewhere.url()) + "/login", elsewhere, false},
      {bank.url() + "/moved", bank.http(), true},
      {elsewhere.url() + "/moved", bank.http(), false},
  };
  for (std::size_t i = 0; i < std::size(servers); ++i) {
    const std::string id = "t" + std::to_string(i);
    bank.addTransaction({.id = id, .type = "LOGIN", .loginSession = id, .pulp = "pulp"});
    const KRLogin login = scan({{"sid", id}, {"loqUrl", servers[i].loqURL}});
    login.confirm(login.requestLoginTransaction(bank.customer).get(), bank.customer).get();
    EXPECT_EQ(bank.verdict(id), Verdict::Confirmed) << servers[i].loqURL;

    const server::HttpRequest answered = servers[i].answering.requests("getTransactionId").back();
    if (servers[i].isUsersServer) {
      EXPECT_NE(answered.header("KR-Authorization"), std::nullopt);
      EXPECT_NE(answered.member("/time_interval"), std::nullopt);
      EXPECT_NE(answered.member("/event/device_event_id"), std::nullopt);
    } else {
      EXPECT_EQ(server::Json::parse(answered.body), (server::Json{{"userId", "u1"}, {"sessionId", id}}));
      EXPECT_EQ(answered.header("KR-Authorization"), std::nullopt);
      EXPECT_EQ(answered.header("KR-Request-Id"), std::nullopt);
    }
  }

  elsewhere.forgetRequests();
  for (const char* path : {"/off", "/found"}) {
    bank.addTransaction({.id = path, .type = "LOGIN", .loginSession = path, .pulp = "pulp"});
    const KRLogin login = scan({{"sid", path}, {"loqUrl", bank.url() + path}});
    EXPECT_EQ(codeThrownBy<URLError>([&] { login.requestLoginTransaction(bank.customer).get(); }),
              URLError::Code::redirectToAnotherOrigin)
        << path;
  }
  EXPECT_THAT(elsewhere.requests(), IsEmpty());
}

TEST_F(Login, EachServerGetsWhatItMayThroughAnyRedirect) { expectEachServerGetsWhatItMay(); }
TEST_F(GostLogin, EachServerGetsWhatItMayThroughAnyRedirect) { expectEachServerGetsWhatItMay(); }

TEST_F(Login, RefusesAnInvalidOrExpiredCode) {
  const Json::Object::Member faults[] = {
      {"type", "user"}, {"expires", "1"}, {"pulp", "?"}, {"sid", nullptr}, {"loqUrl", "file://localhost/etc"}};
  for (const auto& fault : faults) {
    EXPECT_KRERROR(scan({fault}), invalidQR) << fault.first;
  }
  const KRLogin login = scan();
  clock->advance(1);
  EXPECT_KRERROR(scan(), loginSessionIsExpired);
  EXPECT_KRERROR(login.requestLoginTransaction(bank.customer).get(), loginSessionIsExpired);
  EXPECT_KRERROR(login.confirm({}, bank.customer).get(), loginSessionIsExpired);
  EXPECT_KRERROR(login.decline({}, bank.customer).get(), loginSessionIsExpired);
}

struct Autosign : BankTest {
  Autosign() { user.options = KRUserOptions{server::kAutosign}; }

  Bank bank{KRUser::CryptingType::gost};
  KRUser& user = bank.customer;
};

TEST_F(Autosign, RegistersListsAndConfirmsWithoutThePassword) {
  user.reset();
  bank.addTransaction({.id = "risky"});
  const KRTransaction transaction = bank.deliver({.id = "t1", .binaryData = "document", .autosign = true});
  KRAutoSigner::registerToAutosign(user).get();
  KRAutoSigner::registerToAutosign(user).get();
  EXPECT_EQ(bank.http().requests("users/u1?").size(), 1);
  EXPECT_THAT(KRAutoSigner::getAutosignTransactionsList(user).get(), ElementsAre("t1"));

  KRAutoSigner::autosign(transaction, user, {"stand-in", Json::Object{{"score", 7}}}).get();
  EXPECT_EQ(bank.verdict("t1"), Verdict::Confirmed);
  EXPECT_EQ(bank.http().requests("t1/autoconfirm").at(0).member("/scoring_settings/stand-in/score"), "7");
  EXPECT_EQ(transaction.storedBinaryDataURL(), std::nullopt);

  user.options = {};
  EXPECT_KRERROR(KRAutoSigner::autosign(transaction, user, {"stand-in", {}}).get(), autosignUnavailable);
  EXPECT_KRERROR(KRAutoSigner::registerToAutosign(user).get(), autosignUnavailable);
}

TEST_F(Autosign, ARefusedRegistrationFailsAndLeavesNoKey) {
  bank.refuse("users/u1?");
  EXPECT_SERVER_ERROR(KRAutoSigner::registerToAutosign(user).get(), requestError);
  EXPECT_KRERROR(KRAutoSigner::getAutosignTransactionsList(user).get(), autosignUnavailable);
}

TEST_F(Autosign, ASecondRegistrationAwaitsTheOutcomeOfTheFirst) {
  bank.refuse("users/u1?");
  bank.http().hold("users/u1?");
  const auto first = KRAutoSigner::registerToAutosign(user);
  bank.http().awaitRequests("users/u1?");
  const auto second = KRAutoSigner::registerToAutosign(user);
  const KRTransaction transaction = bank.issue({.id = "t1", .autosign = true});  // A round trip, for it to run in.
  bank.http().release();

  EXPECT_SERVER_ERROR(first.get(), requestError);
  second.get();
  KRAutoSigner::autosign(transaction, user, {"stand-in", Json::Object{}}).get();
  EXPECT_EQ(bank.verdict("t1"), Verdict::Confirmed);
}

TEST_F(Autosign, AnOldKeyVersionReplacesItsPairEachTime) {
  user.internal.keyVersion = 2;
  KRAutoSigner::registerToAutosign(user).get();
  const auto first = bank.user("u1").autosignPublicKey;
  KRAutoSigner::registerToAutosign(user).get();
  EXPECT_NE(bank.user("u1").autosignPublicKey, first);
  EXPECT_KRERROR(KRAutoSigner::getAutosignTransactionsList(user).get(), autosignUnavailable);
}

/// Registers the only stored user for autosign, and dies as the request is about to go.
const ChildRoutine registerUntilKilled{"registerUntilKilled", [](const ChildArguments&) {
                                         startSDK();
                                         KRUser user = StorageManager::fetchUsers().at(0);
                                         user.options = KRUserOptions{server::kAutosign};
                                         onLogLine(
                                             "Request:\nPATCH", [] { std::raise(SIGKILL); }, LineMatch::start);
                                         KRAutoSigner::registerToAutosign(user).get();
                                       }};

TEST_F(Autosign, ARegistrationKilledBeforeItsRequestIsMadeAgain) {
  EXPECT_EQ(ChildProcess(registerUntilKilled).wait(), -SIGKILL);
  EXPECT_EQ(bank.user("u1").autosignPublicKey, std::nullopt);
  EXPECT_FALSE(user.isRegisteredToAutosign());

  KRAutoSigner::registerToAutosign(user).get();
  EXPECT_EQ(bank.http().requests("users/u1?").size(), 1);
  const KRTransaction transaction = bank.issue({.id = "t1", .autosign = true});
  KRAutoSigner::autosign(transaction, user, {"stand-in", Json::Object{}}).get();
  EXPECT_EQ(bank.verdict("t1"), Verdict::Confirmed);
}

const ChildRoutine registerAndBeRefused{"registerAndBeRefused", [](const ChildArguments&) {
                                          startSDK();
                                          KRUser user = StorageManager::fetchUsers().at(0);
                                          user.options = KRUserOptions{server::kAutosign};
                                          EXPECT_SERVER_ERROR(KRAutoSigner::registerToAutosign(user).get(),
                                                              requestError);
                                        }};

/// Whether a thread of this process waits for a file lock that another process holds.
bool waitsForAFileLock() {
  std::ifstream locks{"/proc/locks"};
  const std::string process = " " + std::to_string(::getpid()) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(process) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(Autosign, ARegistrationInAnotherProcessIsAwaited) {
  const KRTransaction transaction = bank.issue({.id = "t1", .autosign = true});
  bank.refuse("users/u1?");
  bank.http().hold("users/u1?");
  ChildProcess other{registerAndBeRefused};
  bank.http().awaitRequests("users/u1?");
  const auto registration = KRAutoSigner::registerToAutosign(user);
  // Until this one either waits for the other's outcome or sends its own request beside the other's.
  while (!waitsForAFileLock() && bank.http().requests("users/u1?").size() < 2) {
    std::this_thread::yield();
  }
  bank.http().release();

  EXPECT_TRUE(other.succeeds());
  registration.get();
  EXPECT_EQ(bank.http().requests("users/u1?").size(), 2);
  KRAutoSigner::autosign(transaction, user, {"stand-in", Json::Object{}}).get();
  EXPECT_EQ(bank.verdict("t1"), Verdict::Confirmed);
}

TEST_F(Autosign, ScoringSettingsComeInTheCallersType) {
  struct Text {
    std::string json;
    static Text decode(const Json& json) { return {json.dump()}; }
  };
  EXPECT_EQ(KRAutoSigner::getScoringSettings(user).get(), (Json::Object{{"provider", "stand-in"}}));
  EXPECT_EQ(KRAutoSigner::getScoringSettings<Text>(user).get().json, R"({"provider":"stand-in"})");
  bank.refuse("scoring");
  EXPECT_SERVER_ERROR(KRAutoSigner::getScoringSettings<Text>(user).get(), requestError);
}

}  // namespace
}  // namespace krsdk::test
