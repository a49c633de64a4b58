#include "tests/sdk/transactions/bank_test.h"

// The forms of the managers' operations that take a queue and a callback.

namespace krsdk::test {
namespace {

using testing::ElementsAre;
using Operations = KROperationsManager;

/// Keeps its jobs for the test to run.
struct ManualQueue final : DispatchQueue {
  void async(std::function<void()> job) override { jobs.push_back(std::move(job)); }

  std::vector<std::function<void()>> jobs;
};

struct Twins : BankTest {
  /// Calls `twin` with `arguments`, expects one callback through the queue, and gives or throws its outcome.
  template <typename T, typename Twin, typename... Arguments>
  static T call(Twin twin, const Arguments&... arguments) {
    const auto queue = std::make_shared<ManualQueue>();
    std::vector<Result<T>> outcomes;
    twin(arguments..., queue, [&](Result<T> outcome) { outcomes.push_back(std::move(outcome)); });
    waitForBackgroundWork();
    EXPECT_TRUE(outcomes.empty());
    for (const auto& job : queue->jobs) {
      job();
    }
    EXPECT_EQ(outcomes.size(), 1);
    return outcomes.at(0).get();
  }

  /// The server accepts a confirmation of it only with the codeword.
  KRTransaction checked(const std::string& id, const std::string& operationID = {}) {
    return bank.issue({.id = id, .extendedCheck = true, .operationID = operationID});
  }

  Bank bank;
  const KRUser& user = bank.customer;
  const KRExtendedAuthTemplate codeword = bank.agreeOnCodeword("swordfish");
  const ExtraParameters risk{"risk", Json::Object{{"level", 1}}};
};

/// An overloaded function cannot be passed by its name.
#define CALL(T, twin, ...) call<T>([](const auto&... arguments) { twin(arguments...); }, __VA_ARGS__)

TEST_F(Twins, EachDoesTheWorkOfItsOwnOperation) {
  FixedClock::install(timeIntervalSince1970(KRSDK::now()));
  bank.addTransaction({.id = "t1", .binaryData = "document"});
  EXPECT_THAT(CALL(std::vector<std::string>, Transactions::getTransactionList, user), ElementsAre("t1"));
  const KRTransaction fetched = CALL(KRTransaction, Transactions::getTransaction, "t1", user);
  EXPECT_KRERROR(CALL(KRConfirmation, Transactions::signOffline, fetched, user), binaryDataIsRequired);
  EXPECT_EQ(CALL(KRTransaction, Transactions::getTransactionBinaryData, fetched, user).downloadedBinaryData(),
            toBytes("document"));
  EXPECT_EQ(CALL(KRConfirmation, Transactions::signOffline, fetched, user).confirmationCode,
            Transactions::signOffline(fetched, user).get().confirmationCode);
  EXPECT_EQ(CALL(KRDeclination, Transactions::declineOffline, fetched, user).declineCode,
            Transactions::declineOffline(fetched, user).get().declineCode);

  CALL(void, Transactions::sign, checked("signed"), user, risk, codeword);
  CALL(std::vector<KRResult>, Transactions::sign, std::vector{checked("batch-signed")}, user, risk, codeword);
  CALL(void, Transactions::decline, checked("declined"), user);
  CALL(std::vector<KRResult>, Transactions::decline, std::vector{checked("batch-declined")}, user);
  for (const server::HttpRequest& request : bank.http().requests("/confirm")) {
    EXPECT_EQ(request.member("/risk/level"), "1") << request.target;
  }

  const std::vector chosen{checked("chosen", "o1")};
  const std::vector spurned{checked("spurned", "o1")};
  checked("all-signed", "o2");
  checked("all-declined", "o3");
  const auto operation = [&](const char* id) { return CALL(KROperation, Operations::getOperation, id, user); };
  EXPECT_THAT(CALL(std::vector<std::string>, Operations::getOperationsList, user), ElementsAre("o1", "o2", "o3"));
  CALL(void, Operations::process, operation("o1"), chosen, spurned, user, codeword);
  CALL(void, Operations::confirmEntireOperation, operation("o2"), user, codeword);
  CALL(void, Operations::declineEntireOperation, operation("o3"), user, codeword);

  const std::pair<const char*, Verdict> verdicts[] = {
      {"t1", Verdict::Pending},
      {"signed", Verdict::Confirmed},
      {"batch-signed", Verdict::Confirmed},
      {"chosen", Verdict::Confirmed},
      {"all-signed", Verdict::Confirmed},
      {"declined", Verdict::Declined},
      {"batch-declined", Verdict::Declined},
      {"spurned", Verdict::Declined},
      {"all-declined", Verdict::Declined},
  };
  for (const auto& [id, verdict] : verdicts) {
    EXPECT_EQ(bank.verdict(id), verdict) << id;
  }
}

}  // namespace
}  // namespace krsdk::test
