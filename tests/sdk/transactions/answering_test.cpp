#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include <krsdk/file_error.h>

#include "platform/base/files.h"
#include "platform/crypto/sha256.h"
#include "sdk/common/housekeeping.h"
#include "sdk/crypto/signing/binary_data_file.h"
#include "sdk/models/binary_data_cache.h"
#include "sdk/storage/storage_manager.h"
#include "sdk/transactions/concurrent_map.h"
#include "tests/sdk/transactions/bank_test.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/server/envelope.h"
#include "tests/support/server/key_documents.h"

namespace krsdk::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

using Answering = BankTest;
constexpr int kAlways = server::HttpListener::kAlways;

TEST_F(Answering, OfflineCodesMatchTheKnownAnswers) {
  FixedClock::install(1'700'000'000);
  const auto log = RecordingLogger::install();
  const struct {
    KRUser::CryptingType type;
    const char* code;
    const char* shortCode;
    const char* shortDeclineCode;
  } answers[] = {
      {KRUser::CryptingType::ecdsa, "4deec78a96f262ba398fa589cd4a40b3b5c0b347b1fe458b46df11c7d72eff31", "329400",
       "019027"},
      {KRUser::CryptingType::gost, "a561c127be78187bf632df8b6a5be2eef6b44bdff062464316422684d53f0202", "278556",
       "659998"},
  };
  const KRTransaction transaction = Transactions::importTransaction("203\ns1\nu1\nt1\n1\n6\nPay 10");
  for (const auto& answer : answers) {
    const KRUser user = storedUser(answer.type);
    holdPassword(user);
    const KRConfirmation confirmation = Transactions::signOffline(transaction, user).get();
    EXPECT_EQ(confirmation.confirmationCode, answer.code);
    EXPECT_EQ(confirmation.shortConfirmationCode, answer.shortCode);
    EXPECT_EQ(confirmation.timestamp, 1'700'000'000);
    const Bytes stream =
        hex("1100000006506179203130"
            "12000000027531"
            "1400000003901c5c");
    EXPECT_TRUE(verifies(user, cryptorFor(user).hash(stream), hex(confirmation.signature)));
    EXPECT_EQ(Transactions::declineOffline(transaction, user).get().shortDeclineCode, answer.shortDeclineCode);
    EXPECT_THAT(log->text(), Not(HasSubstr(answer.code)));
    KRUsersManager::deleteUser(user);
  }
}

void expectEveryTypeVerifies(Bank& bank) {
  const std::string document = server::randomBytes(3 * kFileChunkSize + 1);  // Long enough for two threads
  for (const std::string type :
       {"CSR", "CMS", "PDF", "LOGIN", "PAYMENT", "SIGN_DOCUMENT", "OPERATION", "WITH_BACKEND_CHECK", "NEW"}) {
    SCOPED_TRACE(type);
    TransactionRecord record{.id = type + "/?#% yes", .type = type, .signedAttributes = "\x31\x03\x02\x01\x07"};
    record.snippet = bank.version() == 2 ? std::nullopt : std::optional{"10"};
    record.binaryData =
        type == "CSR" || type == "PDF" || type == "SIGN_DOCUMENT" ? std::optional{document} : std::nullopt;
    const KRTransaction confirmed = bank.deliver(record);
    record.id = type + " no";
    const KRTransaction declined = bank.deliver(record);
    EXPECT_THAT(Transactions::getTransactionsList(bank.customer).get(),
                ElementsAre(confirmed.transactionID, record.id));

    bank.sign(confirmed);
    Transactions::decline(declined, bank.customer).get();
    EXPECT_EQ(bank.verdict(confirmed.transactionID), Verdict::Confirmed);
    EXPECT_EQ(bank.verdict(declined.transactionID), Verdict::Declined);
    EXPECT_FALSE(confirmed.storedBinaryDataURL() || declined.storedBinaryDataURL());
  }
}

TEST_F(Answering, TheServerVerifiesEveryTypeForBothFamiliesAndProtocols) {
  Bank banks[] = {Bank{KRUser::CryptingType::ecdsa, 2}, Bank{KRUser::CryptingType::gost, 2},
                  Bank{KRUser::CryptingType::ecdsa}, Bank{KRUser::CryptingType::gost}};
  for (Bank& bank : banks) {
    SCOPED_TRACE(bank.version());
    expectEveryTypeVerifies(bank);
  }
}

TEST_F(Answering, ADocumentThatShrinksWhileItIsReadIsNotConfirmed) {
  for (const auto type : {KRUser::CryptingType::ecdsa, KRUser::CryptingType::gost}) {
    Bank bank{type};
    const KRTransaction transaction = bank.deliver({.id = type == KRUser::CryptingType::ecdsa ? "t1" : "t2",
                                                    .type = "SIGN_DOCUMENT",
                                                    .binaryData = server::randomBytes(6 * kFileChunkSize)});
    const std::filesystem::path file = ownBinaryDataFile(transaction).value();
    onLogLine("Reading binary data from file://" + file.native(), [&] { resize_file(file, 3 * kFileChunkSize); });
    EXPECT_EQ(thrownBy<FileError>([&] { bank.sign(transaction); }), FileError{FileError::iOError});
    EXPECT_THAT(bank.http().requests("/confirm"), IsEmpty());
    EXPECT_EQ(bank.verdict(transaction.transactionID), Verdict::Pending);
  }
}

TEST_F(Answering, TheServerRefusesAnswersToOtherBytes) {
  Bank bank;
  KRTransaction transaction = bank.deliver({.id = "t1", .type = "CSR", .binaryData = "request"});
  transaction.type = TransactionType::payment;
  EXPECT_SERVER_ERROR(bank.sign(transaction), signatureIsInvalid);
  transaction.text = "Pay 1000";
  EXPECT_SERVER_ERROR(bank.sign(transaction), invalidHmac);
  EXPECT_SERVER_ERROR(Transactions::decline(transaction, bank.customer).get(), invalidHmac);
  EXPECT_EQ(transaction.downloadedBinaryData(), toBytes("request"));
}

TEST_F(Answering, ADocumentIsOnlyTakenForTheSystemAndTransactionThatItCameFor) {
  // System "1" with transaction "2345" and system "12" with "345": the format names both files after "12345".
  const std::filesystem::path formatName =
      sdkCachesDirectory() / "5994471abb01112afcc18159f6cc74b4f511b99806da59b3caf5a9c173cacfc5";
  Bank first{KRUser::CryptingType::ecdsa, Bank::kLatestVersion, "1"};
  Bank second{KRUser::CryptingType::gost, Bank::kLatestVersion, "12"};
  const KRTransaction firsts = first.deliver({.id = "2345", .type = "SIGN_DOCUMENT", .binaryData = "first's"});
  const KRTransaction seconds = second.deliver({.id = "345", .type = "SIGN_DOCUMENT", .binaryData = "second's"});
  EXPECT_THAT(second.http().requests("/documents/"), testing::SizeIs(1));
  EXPECT_EQ(firsts.storedBinaryDataURL(), formatName);
  EXPECT_EQ(firsts.downloadedBinaryData(), toBytes("first's"));
  EXPECT_EQ(seconds.downloadedBinaryData(), toBytes("second's"));
  EXPECT_EQ(readFileIfPresent(seconds.storedBinaryDataURL().value()), toBytes("second's"));
  second.sign(seconds);
  first.sign(firsts);
  EXPECT_EQ(first.verdict("2345"), Verdict::Confirmed);
  EXPECT_EQ(second.verdict("345"), Verdict::Confirmed);
  EXPECT_TRUE(std::filesystem::is_empty(sdkCachesDirectory()));

  // Nobody's file under the format's name, as an earlier version leaves it, is fetched anew rather than taken.
  replaceFile(sdkCachesDirectory() / "73d3f1ba062585bce51f77d70a26be88c44b55d70f81b8bd7e2ded030ca4454a",
              asBytes("left behind"));
  const KRTransaction later = first.deliver({.id = "67", .type = "SIGN_DOCUMENT", .binaryData = "first's later"});
  EXPECT_EQ(later.downloadedBinaryData(), toBytes("first's later"));
  first.sign(later);
  EXPECT_EQ(first.verdict("67"), Verdict::Confirmed);
}

TEST_F(Answering, ABatchKeepsTenInFlightAndReportsEachTransaction) {
  Bank bank{KRUser::CryptingType::gost};
  std::vector<KRTransaction> batch;
  for (int i = 0; i < 26; ++i) {
    batch.push_back(bank.issue({.id = "t" + std::to_string(i), .text = "Pay " + std::to_string(i)}));
  }
  bank.refuse("/t25/confirm");
  bank.http().hold("/confirm");
  const auto task = Transactions::sign(batch, bank.customer, {}, {});
  bank.http().awaitRequests("/confirm", 10);
  Transactions::getTransactionsList(bank.customer).get();  // A round trip, for an eleventh to arrive in.
  EXPECT_EQ(bank.http().requests("/confirm").size(), 10);
  bank.http().release();

  const std::vector<KRResult> results = task.get();
  EXPECT_EQ(results.size(), batch.size());
  for (const auto& [result, transaction] : results) {
    EXPECT_EQ(result.ok(), transaction != batch.back());
    EXPECT_EQ(bank.verdict(transaction.transactionID), result.ok() ? Verdict::Confirmed : Verdict::Pending);
  }
}

// A host may fork while a thread of its own answers: the child must not wait for what that thread held at the fork.
TEST_F(Answering, AChildForkedWhileAThreadAnswersConfirmsOnItsOwn) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  constexpr int kForks = 20;
  for (const auto type : kBothFamilies) {
    SCOPED_TRACE(static_cast<int>(type));
    Bank bank{type};
    std::vector<KRTransaction> forChildren;
    for (int fork = 1; fork <= kForks; ++fork) {
      forChildren.push_back(bank.issue({.id = "child " + std::to_string(fork)}));
    }
    int rounds = 0;
    ASSERT_TRUE(forkAmongWork(
        kForks,
        [&] {
          const std::string round = std::to_string(++rounds);
          bank.sign(bank.issue({.id = "confirmed " + round}));
          Transactions::decline(bank.issue({.id = "declined " + round}), bank.customer).get();
        },
        [&](int fork) { bank.sign(forChildren.at(fork - 1)); }));
    for (const KRTransaction& transaction : forChildren) {
      EXPECT_EQ(bank.verdict(transaction.transactionID), Verdict::Confirmed) << transaction.transactionID;
    }
  }
}

const ChildRoutine deleteTheUser{"deleteTheUser", [](const ChildArguments&) {
                                   startSDK();
                                   KRUsersManager::deleteUser(KRUsersManager::users().at(0));
                                   waitForBackgroundWork();
                                 }};

TEST_F(Answering, ABatchThatLosesItsKeysPartWayReportsWhatTheServerTook) {
  // Neither waits for the batch, so the keys go while it signs.
  const std::pair<const char*, std::function<void()>> losses[] = {
      {"another process deletes the user", [] { EXPECT_TRUE(ChildProcess(deleteTheUser).succeeds()); }},
      {"all users are removed", [] {
         KRSDK::removeAllUsers();
         startSDK();
       }}};
  for (const auto type : kBothFamilies) {
    for (const auto& [loss, loseTheKeys] : losses) {
      SCOPED_TRACE(loss);
      Bank bank{type};
      std::vector<KRTransaction> batch;
      for (int i = 0; i < 20; ++i) {
        batch.push_back(bank.issue({.id = "t" + std::to_string(i)}));
      }
      bank.http().hold("/confirm");
      const auto task = Transactions::sign(batch, bank.customer, {}, {});
      bank.http().awaitRequests("/confirm", 5);
      loseTheKeys();
      bank.http().release();

      const std::vector<KRResult> results = task.get();
      std::vector<std::string> reported;
      for (const auto& [result, transaction] : results) {
        reported.push_back(transaction.transactionID);
        EXPECT_EQ(result.ok(), bank.verdict(transaction.transactionID) == Verdict::Confirmed)
            << transaction.description();
      }
      std::vector<std::string> issued;
      std::ranges::transform(batch, std::back_inserter(issued), &KRTransaction::transactionID);
      EXPECT_THAT(reported, testing::UnorderedElementsAreArray(issued));
      EXPECT_GE(std::ranges::count_if(results, [](const KRResult& each) { return each.result.ok(); }), 5);
    }
  }
}

TEST_F(Answering, OneTransactionThatCannotBeAnsweredFailsAlone) {
  for (const auto type : kBothFamilies) {
    Bank bank{type};
    const KRTransaction confirmed = bank.issue({.id = "confirmed"});
    const KRTransaction declined = bank.issue({.id = "declined"});
    const KRTransaction document = bank.deliver({.id = "document", .binaryData = "document"});
    KRSDK::clearCaches();
    const std::pair<KRTransaction, std::function<Task<std::vector<KRResult>>()>> batches[] = {
        {confirmed,
         [&] {
           return Transactions::sign({document, confirmed}, bank.customer, {}, {});
         }},
        {declined,
         [&] {
           return Transactions::decline({document, declined}, bank.customer);
         }},
    };
    for (const auto& [answerable, answer] : batches) {
      const std::vector<KRResult> results = answer().get();
      ASSERT_EQ(results.size(), 2);
      for (const auto& [result, transaction] : results) {
        if (transaction == answerable) {
          EXPECT_TRUE(result.ok());
        } else {
          EXPECT_KRERROR(result.get(), binaryDataIsRequired);
        }
      }
    }
    EXPECT_EQ(bank.verdict("confirmed"), Verdict::Confirmed);
    EXPECT_EQ(bank.verdict("declined"), Verdict::Declined);
    EXPECT_EQ(bank.verdict("document"), Verdict::Pending);
  }
}

TEST_F(Answering, SendsNothingThatCannotBeProved) {
  const auto clock = FixedClock::install(1'700'000'000);
  Bank bank;
  EXPECT_KRERROR(bank.sign(bank.issue({.id = "unfetched", .binaryData = "document"})), binaryDataIsRequired);
  EXPECT_KRERROR(bank.sign(bank.issue({.id = "csr", .type = "CSR"})), binaryDataIsUnavaiable);
  KRTransaction document = bank.issue({.id = "pdf", .type = "PDF"});
  EXPECT_KRERROR(bank.sign(document), missingTransactionData);
  document.cmsAuthenticatedAttributes.emplace();
  EXPECT_KRERROR(bank.sign(document), missingTransactionData);

  const KRTransaction plain = bank.issue({.id = "plain"});
  const KRTransaction checked = bank.issue({.id = "checked", .extendedCheck = true});
  EXPECT_KRERROR(Transactions::sign({plain, checked}, bank.customer, {}, {}).get(), extAuthNotFound);
  EXPECT_THROW(bank.sign({.transactionID = ".."}), URLError);

  clock->advance(HandlesManager::kForegroundTimeout + 1);
  EXPECT_KRERROR(bank.sign(plain), handleInvalid);
  EXPECT_KRERROR(Transactions::decline(plain, bank.customer).get(), handleInvalid);
  EXPECT_KRERROR(Transactions::signOffline(plain, bank.customer).get(), handleInvalid);
  EXPECT_THAT(bank.http().requests("/confirm"), IsEmpty());
  EXPECT_THAT(bank.http().requests("/decline"), IsEmpty());
}

TEST_F(Answering, TheTemplateGoesOnlyWhereItIsAskedForAndIntoNoLog) {
  Bank bank;
  const auto log = RecordingLogger::install();
  const std::vector batch{bank.issue({.id = "plain"}), bank.issue({.id = "checked", .extendedCheck = true})};
  const ExtraParameters parameters{"risk", Json::Object{{"level", 1}}};
  Transactions::sign(batch, bank.customer, parameters, bank.agreeOnCodeword("swordfish")).get();
  EXPECT_EQ(bank.verdict("checked"), Verdict::Confirmed);
  const server::HttpRequest plain = bank.http().requests("plain/confirm").at(0);
  EXPECT_EQ(plain.member("/extended_check"), std::nullopt);
  EXPECT_EQ(plain.member("/risk/level"), "1");
  EXPECT_THAT(log->text(), Not(HasSubstr("swordfish")));
}

TEST_F(Answering, BinaryDataIsFetchedOnceAndOnlyOverHTTP) {
  Bank bank;
  const auto fetch = [&](const KRTransaction& transaction) {
    Transactions::getTransactionBinaryData(transaction, bank.customer).get();
  };
  KRTransaction transaction = bank.issue({.id = "t1", .binaryData = "document"});
  bank.refuse("/documents/");
  EXPECT_SERVER_ERROR(fetch(transaction), undefined);
  EXPECT_EQ(transaction.storedBinaryDataURL(), std::nullopt);
  EXPECT_TRUE(is_empty(cachesFolderPath())) << "The refused answer is left over";
  remove_all(cachesFolderPath());
  replaceFile(cachesFolderPath(), asBytes("no folder"));
  EXPECT_KRERROR(fetch(transaction), unableToStoreBinaryData);
  remove(cachesFolderPath());
  fetch(transaction);
  fetch(transaction);
  EXPECT_EQ(transaction.downloadedBinaryData(), toBytes("document"));
  EXPECT_EQ(bank.http().requests("/documents/").size(), 2);

  transaction = bank.issue({.id = "t2"});
  EXPECT_KRERROR(fetch(transaction), binaryDataIsUnavaiable);
  transaction.internal.binaryDataURLString = "file://localhost/etc/passwd";
  EXPECT_KRERROR(fetch(transaction), binaryDataIsUnavaiable);
}

TEST_F(Answering, AScannedDocumentLinkLeadsOnlyToTheUsersServer) {
  server::HttpListener stranger{[](const server::HttpRequest&) { return server::HttpReply{.body = "stranger's"}; }};
  const auto scanned = [](const std::string& id, const std::string& link) {
    return Transactions::importTransaction(R"({"transaction_id":")" + id +
                                           R"(","user_id":"u1","system_id":"s1","binary_data_url":")" + link + R"("})");
  };
  for (const auto type : kBothFamilies) {
    Bank bank{type};
    const auto fetch = [&](const KRTransaction& transaction) {
      return Transactions::getTransactionBinaryData(transaction, bank.customer).get().downloadedBinaryData();
    };
    KRSDK::clearCaches();
    stranger.forgetRequests();
    const KRTransaction real = bank.issue({.id = "t1", .type = "SIGN_DOCUMENT", .binaryData = "document"});
    const std::string ownLink = real.internal.binaryDataURLString.value();
    const std::string bankAddress = bank.url().substr(std::string_view{"http://"}.size());
    // An open redirect at the user's server, at the first hop or at the second.
    const std::string moved = bank.url() + "/moved";
    bank.http().answer("/moved/temporarily", {.status = 307, .location = stranger.url() + "/d"}, kAlways);
    bank.http().answer("/moved/found", {.status = 302, .location = stranger.url() + "/d"}, kAlways);
    bank.http().answer("/moved/twice", {.status = 307, .location = moved + "/temporarily"}, kAlways);
    bank.http().answer("/moved/home", {.status = 307, .location = ownLink}, kAlways);

    const std::string strangeLinks[] = {
        stranger.url() + "/d",
        "http://" + bankAddress + "@" + stranger.url().substr(std::string_view{"http://"}.size()) + "/d",
        "https://" + bankAddress + "/d",
        "http://person@" + ownLink.substr(std::string_view{"http://"}.size()),
        moved + "/temporarily",
        moved + "/found",
        moved + "/twice",
    };
    for (const std::string& link : strangeLinks) {
      for (const char* id : {"t1", "unknown"}) {
        EXPECT_KRERROR(fetch(scanned(id, link)), binaryDataIsUnavaiable) << link;
      }
      const KROperation operation = KROperationsManager::importOperation(
          R"({"operation_id":"o1","system_id":"s1","user_id":"u1","description":null,"transactions":[)"
          R"({"transaction_id":"t1","user_id":"u1","system_id":"s1","binary_data_url":")" +
          link + R"("}]})");
      EXPECT_KRERROR(fetch(operation.transactions.at(0)), binaryDataIsUnavaiable) << link;
    }
    EXPECT_THAT(stranger.requests(), IsEmpty());
    EXPECT_FALSE(exists(cachesFolderPath()) && !is_empty(cachesFolderPath()));
    EXPECT_EQ(fetch(real), toBytes("document"));

    // The bank's own link in a code, in any case or by a redirect within the server, brings the bank's document.
    for (const std::string& link : {"HTTP" + ownLink.substr(std::string_view{"http"}.size()), moved + "/home"}) {
      KRSDK::clearCaches();
      EXPECT_EQ(fetch(scanned("t1", link)), toBytes("document")) << link;
    }
    // A link that the bank gives leads wherever it points.
    bank.http().answer("t2/get_data", server::answer("transaction_data",
                                                     {{"text", "Pay 10"}, {"binary_data_url", stranger.url() + "/d"}}));
    EXPECT_EQ(fetch(Transactions::getTransaction("t2", bank.customer).get()), toBytes("stranger's"));

    // A code may name one of the person's transactions with a link to something else at the user's server. What that
    // brings is the code's alone: the transaction as the bank gives it shows the bank's document and is signed over it,
    // when the code's road fetches first and when both fetch at once.
    int made = 0;
    const auto fetchFor = [&](const KRTransaction& transaction) {
      return Transactions::getTransactionBinaryData(transaction, bank.customer);
    };
    bank.addTransaction({.id = "other", .type = "SIGN_DOCUMENT", .binaryData = "another document"});
    const std::pair<std::string, std::string> links[] = {
        {Transactions::getTransaction("other", bank.customer).get().internal.binaryDataURLString.value(),
         "another document"},
        {bank.url() + "/jsonrequest_v3/s1/users/u1/transactions/get_list", R"("answer_type":"transactions")"}};
    for (const std::string kind : {"SIGN_DOCUMENT", "CMS"}) {
      for (const bool atOnce : {false, true}) {
        for (const auto& [link, brings] : links) {
          const std::string id = kind + " " + std::to_string(++made);
          SCOPED_TRACE(id + (atOnce ? " at once" : ""));
          bank.addTransaction(
              {.id = id, .type = kind, .binaryData = "the bank's", .signedAttributes = "\x31\x03\x02\x01\x07"});
          const KRTransaction code = scanned(id, link);
          const KRTransaction banks = Transactions::getTransaction(id, bank.customer).get();
          const auto expectEach = [&](const KRTransaction& fromCode, const KRTransaction& fromBank) {
            EXPECT_THAT(asText(fromCode.downloadedBinaryData().value_or(Bytes{})), HasSubstr(brings));
            EXPECT_EQ(fromBank.downloadedBinaryData(), toBytes("the bank's"));
            // The usual name, which an earlier version reads too, is the bank's document's.
            EXPECT_EQ(fromBank.storedBinaryDataURL(),
                      sdkCachesDirectory() / hexString(platform::sha256(asBytes("s1" + id))));
          };
          if (atOnce) {
            const std::size_t sent = bank.http().requests().size();
            bank.http().hold("/");
            const auto fromCode = fetchFor(code);
            const auto fromBank = fetchFor(banks);
            bank.http().awaitRequests("/", sent + 2);
            bank.http().release();
            expectEach(fromCode.get(), fromBank.get());
          } else {
            const KRTransaction fromCode = fetchFor(code).get();
            expectEach(fromCode, fetchFor(banks).get());
          }
          EXPECT_NO_THROW(bank.sign(banks));
          EXPECT_EQ(bank.verdict(id), Verdict::Confirmed);
        }
      }
    }
    // The bank's document of a code's transaction that the bank has settled is of no use any more either.
    const KRTransaction banks = bank.deliver({.id = std::to_string(++made), .text = "", .binaryData = "the bank's"});
    const KRTransaction code = fetchFor(scanned(banks.transactionID, banks.internal.binaryDataURLString.value())).get();
    bank.sign(code);
    EXPECT_FALSE(code.storedBinaryDataURL() || banks.storedBinaryDataURL());
  }
}

// Whoever holds a request of the user's, body and authorization, is the user to the bank, and a redirect is a server's
// word: one within the origin is followed, and none leads a request of the user's elsewhere, the bank's own links'
// among them.
TEST_F(Answering, NoRedirectTakesARequestOfTheUsersToAnotherOrigin) {
  server::HttpListener stranger{[](const server::HttpRequest&) { return server::HttpReply{.body = "{}"}; }};
  const std::string away = stranger.url() + "/d";
  for (const auto type : kBothFamilies) {
    Bank bank{type};
    bank.customer.options = KRUserOptions{server::kWithFingerprint | server::kCollectEvents};
    KRSDK::clearCaches();
    bank.addTransaction({.id = "t1", .type = "SIGN_DOCUMENT", .binaryData = "document"});
    bank.http().answer("get_list", {.status = 307, .location = "get_list"});
    EXPECT_THAT(Transactions::getTransactionsList(bank.customer).get(), ElementsAre("t1"));

    bank.http().answer("get_list", {.status = 307, .location = away});
    EXPECT_EQ(codeThrownBy<URLError>([&] { Transactions::getTransactionsList(bank.customer).get(); }),
              URLError::Code::redirectToAnotherOrigin);
    bank.http().answer("t1/get_data", {.status = 302, .location = away});
    EXPECT_EQ(codeThrownBy<URLError>([&] { Transactions::getTransaction("t1", bank.customer).get(); }),
              URLError::Code::redirectToAnotherOrigin);
    const KRTransaction transaction = Transactions::getTransaction("t1", bank.customer).get();
    bank.http().answer("/documents/", {.status = 307, .location = away});
    EXPECT_EQ(codeThrownBy<URLError>([&] { Transactions::getTransactionBinaryData(transaction, bank.customer).get(); }),
              URLError::Code::redirectToAnotherOrigin);
    EXPECT_FALSE(exists(cachesFolderPath()) && !is_empty(cachesFolderPath()));

    // An activation goes unsigned, but its proof of the code serves whoever holds it within the server's time step.
    const KRUser newcomer = KRUsersManager::importUser(server::enrol(
        bank, {.userID = "u2", .family = familyOf(bank.customer), .keyFlags = server::kOnlineCredentials}));
    bank.http().answer("key/activate", {.status = 307, .location = away});
    EXPECT_EQ(codeThrownBy<URLError>([&] { KRUsersManager::activate(newcomer, server::kActivationCode).get(); }),
              URLError::Code::redirectToAnotherOrigin);
    bank.http().answer("key/activate", {.status = 307, .location = "activate"});
    KRUsersManager::activate(newcomer, server::kActivationCode).get();

    EXPECT_THAT(stranger.requests(), IsEmpty());
  }
}

TEST_F(Answering, ADocumentIsKeptWhereTheCachesFolderTakesNoHardLinkOrExclusiveRename) {
  const std::initializer_list<Lack> fileSystems[] = {
      {Lack::HardLinks}, {Lack::ExclusiveRenames}, {Lack::HardLinks, Lack::ExclusiveRenames}};
  for (const auto type : {KRUser::CryptingType::ecdsa, KRUser::CryptingType::gost}) {
    Bank bank{type};
    for (const std::initializer_list<Lack>& lacks : fileSystems) {
      const std::string id = "t" + std::to_string(bank.http().requests("/confirm").size());
      SCOPED_TRACE(id);
      const LimitedFileSystem limited{lacks, cachesFolderPath()};
      const KRTransaction transaction = bank.deliver({.id = id, .type = "SIGN_DOCUMENT", .binaryData = "document"});
      EXPECT_EQ(transaction.downloadedBinaryData(), toBytes("document"));
      ASSERT_TRUE(transaction.storedBinaryDataURL());
      Transactions::getTransactionBinaryData(transaction, bank.customer).get();
      bank.sign(transaction);
      EXPECT_EQ(bank.verdict(id), Verdict::Confirmed);
    }
    EXPECT_EQ(bank.http().requests("/documents/").size(), std::size(fileSystems));
  }
}

/// Fetches a transaction's document for the only stored user.
const ChildRoutine fetchDocument{"fetchDocument", [](const ChildArguments& arguments) {
                                   startSDK();
                                   const KRUser user = StorageManager::fetchUsers().at(0);
                                   const KRTransaction transaction =
                                       Transactions::getTransaction(arguments.at(0), user).get();
                                   Transactions::getTransactionBinaryData(transaction, user).get();
                                 }};

TEST_F(Answering, FetchesOfOneDocumentAtOnceInTwoThreadsAndAnotherProcessAllSucceed) {
  Bank bank;
  const KRTransaction transaction = bank.issue({.id = "t1", .type = "SIGN_DOCUMENT", .binaryData = "document"});
  bank.http().hold("/documents/");
  const auto first = Transactions::getTransactionBinaryData(transaction, bank.customer);
  const auto second = Transactions::getTransactionBinaryData(transaction, bank.customer);
  bank.http().awaitRequests("/documents/", 2);
  // The app starts beside its extension, and its start clears the caches while both fetches write there.
  ChildProcess elsewhere{fetchDocument, {"t1"}};
  bank.http().awaitRequests("/documents/", 3);
  bank.http().release();

  EXPECT_TRUE(elsewhere.succeeds());
  first.get();
  second.get();
  EXPECT_EQ(transaction.downloadedBinaryData(), toBytes("document"));
  bank.sign(transaction);
  EXPECT_EQ(bank.verdict("t1"), Verdict::Confirmed);
}

TEST_F(Answering, ALegacyDocumentIsNeverLeftOut) {
  Bank bank{KRUser::CryptingType::ecdsa, 2};
  const KRTransaction shown = bank.issue({.id = "t1", .binaryData = "document"});
  KRSDK::clearCaches();
  EXPECT_KRERROR(bank.sign(shown), binaryDataIsRequired);
  EXPECT_KRERROR(Transactions::signOffline(shown, bank.customer).get(), binaryDataIsRequired);
  EXPECT_KRERROR(Transactions::getTransactionBinaryData(shown, bank.customer).get(), binaryDataIsUnavaiable);

  remove(cachesFolderPath());
  replaceFile(cachesFolderPath(), asBytes("no folder"));
  EXPECT_KRERROR(Transactions::getTransaction("t1", bank.customer).get(), unableToStoreBinaryData);
  remove(cachesFolderPath());
  bank.sign(Transactions::getTransaction("t1", bank.customer).get());
  EXPECT_EQ(bank.http().requests("confirm_transaction").size(), 1);

  // A Caches folder that another user could change takes no document, and the host hears of it as such.
  std::filesystem::permissions(cachesFolderPath(), std::filesystem::perms::all);
  const auto refused = thrownBy<FileError>([&] { Transactions::getTransaction("t1", bank.customer).get(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rawValue(), FileError::permissionDenied);
  EXPECT_THAT(refused->message(), HasSubstr(cachesFolderPath().native() + " is not the app's own"));
}

TEST_F(Answering, TheCodeAndTheSignatureOfACertificateRequestCoverOneFile) {
  Bank bank;
  const KRTransaction transaction = bank.deliver({.id = "t1", .type = "CSR", .binaryData = "request"});
  onLogLine("TLV UserID", [file = transaction.storedBinaryDataURL().value()] { replaceFile(file, asBytes("other")); });
  bank.sign(transaction);
  EXPECT_EQ(bank.verdict("t1"), Verdict::Confirmed);
}

TEST_F(Answering, ACancelledBatchSendsNoMoreAndKeepsItsDocuments) {
  Bank bank;
  std::vector<KRTransaction> batch;
  for (std::size_t i = 0; i <= kMaxConcurrentTasks; ++i) {
    batch.push_back(bank.deliver({.id = "t" + std::to_string(i), .binaryData = std::to_string(i)}));
  }
  bank.http().hold("/confirm");
  const auto task = Transactions::sign(batch, bank.customer, {}, {});
  bank.http().awaitRequests("/confirm", kMaxConcurrentTasks);
  task.cancel();
  EXPECT_THROW(task.get(), CancellationError);
  EXPECT_EQ(bank.http().requests("/confirm").size(), kMaxConcurrentTasks);
  for (const KRTransaction& transaction : batch) {
    EXPECT_TRUE(transaction.storedBinaryDataURL()) << transaction.description();
  }
}

TEST_F(Answering, NothingActsForADeletedUserThroughAValueKeptFromBefore) {
  for (const auto type : kBothFamilies) {
    Bank bank{type};
    KRUser& user = bank.customer;
    user.options = KRUserOptions{server::kAutosign};
    const KRTransaction transaction = bank.issue({.id = "t1", .autosign = true});
    KRAutoSigner::registerToAutosign(user).get();
    const KRExtendedAuthTemplate codeword = bank.agreeOnCodeword("swordfish");
    KRUsersManager::deleteUser(user);
    waitForBackgroundWork();
    const std::size_t sent = bank.http().requests().size();

    const std::pair<const char*, std::function<void()>> calls[] = {
        {"registerToAutosign", [&] { KRAutoSigner::registerToAutosign(user).get(); }},
        {"autosign",
         [&] {
           KRAutoSigner::autosign(transaction, user, {"stand-in", Json::Object{}}).get();
         }},
        {"autosign list", [&] { KRAutoSigner::getAutosignTransactionsList(user).get(); }},
        {"registerUser", [&] { KRUsersManager::registerUser(user, "new", PushNotificationsService::apns()).get(); }},
        {"store", [&] { KRUsersManager::store(user, std::nullopt, "another password 2").get(); }},
        {"sign", [&] { bank.sign(transaction); }},
        {"decline", [&] { Transactions::decline(transaction, user).get(); }},
        {"signOffline", [&] { Transactions::signOffline(transaction, user).get(); }},
        {"declineOffline", [&] { Transactions::declineOffline(transaction, user).get(); }},
        {"createBackupData", [&] { KRUserRestore::createBackupData(user, "backup password").get(); }},
        {"registerExtAuthTemplate", [&] { KRUsersManager::registerExtAuthTemplate(codeword, user).get(); }},
    };
    for (const auto& [name, call] : calls) {
      holdPassword(user);  // As a submission that raced the deletion might have left it.
      EXPECT_KRERROR(call(), userNotFound) << name;
    }
    EXPECT_KRERROR(KRUsersManager::submit(kPassword, user).get(), invalidPassword);
    KRUsersManager::deleteUser(user);
    waitForBackgroundWork();

    EXPECT_EQ(bank.http().requests().size(), sent);
    EXPECT_THAT(bank.user("u1").events, ElementsAre("key_deleted"));
    EXPECT_EQ(bank.verdict("t1"), Verdict::Pending);
    EXPECT_FALSE(user.isRegisteredToAutosign());
    for (const HandleType handle : {HandleType::kAuth, HandleType::password, HandleType::deviceToken}) {
      EXPECT_FALSE(HandlesManager::shared().findHandle(handle, user)) << static_cast<int>(handle);
    }
  }
}

TEST_F(Answering, ADeletionWaitsForTheRequestsInFlightAndStopsTheRest) {
  Bank bank;
  std::vector<KRTransaction> batch;
  for (int i = 0; i < 20; ++i) {
    batch.push_back(bank.deliver({.id = "t" + std::to_string(i), .binaryData = "document"}));
  }
  // What is done with an answer, such as removing the document once it is confirmed, is done before the deletion ends.
  const auto answered = [&] {
    return std::count_if(batch.begin(), batch.end(), [](const auto& sent) { return !sent.storedBinaryDataURL(); });
  };
  // The requests are let go once the deletion either waits for them or has returned without.
  std::promise<void> deletionWaitsOrEnded;
  std::once_flag once;
  const auto letGo = [&] { std::call_once(once, [&] { deletionWaitsOrEnded.set_value(); }); };
  onLogLine("Waiting for the work of the user u1 to end", letGo);
  bank.http().hold("/confirm");
  const auto task = Transactions::sign(batch, bank.customer, {}, {});
  bank.http().awaitRequests("/confirm", 5);
  std::size_t sentBeforeItReturned = 0;
  std::ptrdiff_t answeredBeforeItReturned = 0;
  std::thread deletion{[&] {
    KRUsersManager::deleteUser(bank.customer);
    sentBeforeItReturned = bank.http().requests("/confirm").size();
    answeredBeforeItReturned = answered();
    letGo();
  }};
  deletionWaitsOrEnded.get_future().wait();
  bank.http().release();
  deletion.join();

  const std::vector<KRResult> results = task.get();
  EXPECT_EQ(bank.http().requests("/confirm").size(), sentBeforeItReturned);
  EXPECT_EQ(answered(), answeredBeforeItReturned);
  EXPECT_EQ(answeredBeforeItReturned, sentBeforeItReturned);
  EXPECT_LT(sentBeforeItReturned, batch.size());
  for (const auto& [result, transaction] : results) {
    EXPECT_EQ(bank.verdict(transaction.transactionID) == Verdict::Confirmed, result.ok());
  }
}

TEST_F(Answering, TheStatusShowsTheAnswer) {
  Bank bank;
  Transactions::decline(bank.issue({.id = "t1"}), bank.customer).get();
  const KRTransactionStatus status = Transactions::getTransactionStatus("t1", bank.customer).get();
  EXPECT_EQ(status.rawValue, "declined");
  EXPECT_EQ(status.declineReason, "not authorized");

  const Bank older{KRUser::CryptingType::ecdsa, 5};
  EXPECT_KRERROR(Transactions::getTransactionStatus("t1", older.customer).get(), apiIsNotSupported);
}

}  // namespace
}  // namespace krsdk::test
