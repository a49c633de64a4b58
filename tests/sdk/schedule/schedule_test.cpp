#include "tests/sdk/schedule/schedule.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include <krsdk/krsdk.h>

#include "tests/support/child_process.h"
#include "tests/support/schedule_replay.h"
#include "tests/support/server/key_documents.h"

// Two processes of one app, of two threads each, make a seeded schedule of public calls on two users while the server
// keeps issuing transactions; in some runs one of them is killed part-way, or a thread forks children that make calls
// of their own. Afterwards a fresh process uses each user once, as the app's next launch would, and the server's
// journal, what the processes saw and what that last process finds are judged by a table of invariants, each on a line
// of its own.
//
// To run one more seed, or again one that failed (the seed fixes each thread's calls, not how they interleave):
//     KRSDK_SCHEDULE=gost-online-17 build/debug/tests/schedule_test --gtest_filter='Replay.*'
// and many with scripts/schedule.

namespace krsdk::test::schedule {

/// How the test's name shows a run.
void PrintTo(const Run& run, std::ostream* out) { *out << run.name(); }

namespace {

using server::Family;
using server::StandInServer;

/// Each list that the server answers brings a new transaction for the user, this often.
constexpr std::size_t kListsPerIssue = 2;
constexpr std::size_t kTransactionsAtFirst = 4;

/// What the processes printed.
struct Told {
  /// Of the processes that made the calls, in turn, and then of the one that ran the checks.
  std::vector<int> exitCodes;
  int checksExitCode = 0;
  bool serial = false;
  std::multimap<std::string, std::string> lines;

  std::vector<std::string> all(std::string_view kind) const {
    std::vector<std::string> found;
    for (auto [at, end] = lines.equal_range(std::string{kind}); at != end; ++at) {
      found.push_back(at->second);
    }
    return found;
  }
};

const ChildRoutine scheduledProcess{"scheduledProcess", [](const ChildArguments& arguments) {
                                      runProcess(Run::parse(arguments.at(0)), std::stoi(arguments.at(1)),
                                                 arguments.at(2) == "serial");
                                    }};

const ChildRoutine checkingProcess{"checkingProcess", [](const ChildArguments&) { runChecks(); }};

void readReport(int process, Told& told) {
  std::ifstream report{reportOf(process)};
  for (std::string line; std::getline(report, line);) {
    const std::size_t blank = line.find(' ');
    told.lines.emplace(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
  }
}

std::vector<std::string> fieldsOf(const std::string& line) {
  std::istringstream in{line};
  return std::vector<std::string>{std::istream_iterator<std::string>{in}, {}};
}

/// The kinds of transactions, in turn: with a document or not, open to autosign or not.
server::TransactionRecord transactionFor(const std::string& userID, std::size_t number) {
  const std::string id = userID + "-t" + std::to_string(number);
  server::TransactionRecord transaction{.id = id, .userID = userID, .text = "Pay " + std::to_string(number)};
  if (number % 2 == 1) {
    transaction.binaryData = documentOf(id);
  }
  transaction.autosign = number % 4 >= 2;
  return transaction;
}

class Scene {
 public:
  explicit Scene(const Run& run) : run_{run} {
    KRSDK::setTimeServer("");
    KRSDK::initialize();
    enrol(std::string{kKeptUser}, !run.deletableOnline);
    enrol(std::string{kDeletableUser}, run.deletableOnline);
    bank_.observe(
        [this](server::Records& records, const server::Exchange& exchange) { issueAlong(records, exchange); });
  }

  /// Then a fresh process uses each entry once, and says what it finds.
  Told play(bool serial) {
    Told told{.serial = serial};
    const auto start = [&](int process) {
      return std::make_unique<ChildProcess>(
          scheduledProcess, ChildArguments{run_.name(), std::to_string(process), serial ? "serial" : "both"});
    };
    if (serial) {
      // After a kill in the calls of the first, another process makes those of the second.
      told.exitCodes.push_back(start(0)->wait());
      if (run_.variant() == Variant::Kill && told.exitCodes.back() == -SIGKILL && run_.kill().victim == 0) {
        told.exitCodes.push_back(start(1)->wait());
      }
    } else {
      std::vector<std::unique_ptr<ChildProcess>> processes;
      for (int process = 0; process < 2; ++process) {
        processes.push_back(start(process));
      }
      for (const auto& process : processes) {
        told.exitCodes.push_back(process->wait());
      }
    }
    for (int process = 0; process < std::ssize(told.exitCodes); ++process) {
      readReport(process, told);
    }
    bank_.withRecords([&](server::Records& records) {
      issuing_ = false;
      journal_ = records.journal;
    });
    told.checksExitCode = ChildProcess{checkingProcess}.wait();
    readReport(kCheckingProcess, told);
    for (const std::string& line : told.all(report::kEntry)) {
      const auto entry = fieldsOf(line);
      entries_[entry.at(0)].push_back({.uniqueID = entry.at(1), .publicKey = entry.at(2), .keyIndex = entry.at(3)});
    }
    return told;
  }

  /// Prints each invariant on a line, and fails the test for each one broken.
  void judge(const Told& told, std::string_view mode) {
    const std::pair<std::string_view, std::function<std::vector<std::string>()>> invariants[] = {
        {"every process ends by itself, in time, and meets no error but the SDK's own",
         [&] { return processes(told); }},
        {"every request passes the server's checks; answers verify under the keys that it holds then",
         [&] { return serverChecks(); }},
        {"no transaction is answered twice, and each answer reported done is the one the server holds",
         [&] { return answers(told); }},
        {"a deleted user is listed by no later listing begun after, reported once, and sent nothing by the deleter",
         [&] { return deletion(told); }},
        {"each user left stands in one entry, which one password opens, the server's, and it confirms all that waits",
         [&] { return usersLeft(told); }},
        {"each user's public key and key index are the ones the server holds", [&] { return keys(); }},
    };
    bool kept = true;
    for (const auto& [name, problems] : invariants) {
      const std::vector<std::string> found = problems();
      std::ostringstream line;
      line << "schedule " << run_.name() << " (" << mode << "): " << (found.empty() ? "kept" : "BROKEN") << ": "
           << name;
      for (const std::string& problem : found) {
        line << "\n    " << problem;
      }
      std::cout << line.str() << std::endl;
      EXPECT_TRUE(found.empty()) << "broken: " << name;
      kept = kept && found.empty();
    }
    if (run_.variant() == Variant::Kill) {
      const std::vector<std::string> killed = told.all(report::kKilled);
      const bool struck = std::ranges::find(told.exitCodes, -SIGKILL) != told.exitCodes.end();
      std::cout << "schedule " << run_.name() << " (" << mode << "): the kill "
                << (struck ? "struck" + (killed.empty() ? "" : ": " + killed.front()) : "never came") << std::endl;
    }
    if (!kept) {
      std::cout << "The server's journal:\n";
      for (const server::Exchange& exchange : journal_) {
        std::cout << "    " << exchange.method << " " << exchange.target
                  << (exchange.event ? " " + *exchange.event : "")
                  << (exchange.refusal ? " refused: " + exchange.reason : "") << "\n";
      }
      const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
      std::cout << "replay: " << kScheduleReplayVariable << "=" << run_.name() << " "
                << std::filesystem::read_symlink("/proc/self/exe").string() << " --gtest_filter='Replay."
                << std::string_view{test.name()}.substr(0, std::string_view{test.name()}.find('/')) << "'" << std::endl;
    }
  }

 private:
  void enrol(const std::string& userID, bool online) {
    const server::UserRecord record{
        .userID = userID,
        .family = run_.family,
        .keyFlags = server::kWithFingerprint | server::kAutosign | (online ? server::kOnlineCredentials : 0)};
    const KRUser imported = KRUsersManager::importUser(server::enrol(bank_, record));
    if (!imported.isActivated()) {
      KRUsersManager::activate(imported, server::kActivationCode).get();
    }
    KRUsersManager::registerUser(imported, "token", PushNotificationsService::edna()).get();
    KRUsersManager::store(imported, "Name of " + userID, kPasswords[0]).get();
    keyIndexes_[userID] = KRUsersManager::users().back().keyIndex;
    for (std::size_t number = 0; number < kTransactionsAtFirst; ++number) {
      bank_.addTransaction(transactionFor(userID, issued_[userID]++));
    }
  }

  void issueAlong(server::Records& records, const server::Exchange& exchange) {
    const bool listed = exchange.target.ends_with("/get_list") || exchange.target.ends_with("/get_autoconfirm_list");
    if (issuing_ && listed && !exchange.refusal && ++lists_ % kListsPerIssue == 0) {
      records.transactions.push_back(transactionFor(exchange.userID, issued_[exchange.userID]++));
    }
  }

  /// What the checking process listed, once it had used each entry.
  struct Entry {
    std::string uniqueID;
    std::string publicKey;
    std::string keyIndex;
  };
  std::vector<Entry> entriesOf(std::string_view userID) const {
    const auto found = entries_.find(std::string{userID});
    return found != entries_.end() ? found->second : std::vector<Entry>{};
  }

  /// The person is gone once no entry holds the user, whatever the deletions were given.
  bool isGone(std::string_view userID) const { return entriesOf(userID).empty(); }

  std::vector<std::string> usersToJudge() const {
    std::vector<std::string> users{std::string{kKeptUser}};
    if (!isGone(kDeletableUser)) {
      users.emplace_back(kDeletableUser);
    }
    return users;
  }

  /// The victim of a kill dies of it, unless the moment never came; in a serial run, the process that made its calls.
  std::vector<std::string> processes(const Told& told) const {
    std::vector<std::string> problems;
    const auto ending = [](int code) {
      return code < 0 ? " died of signal " + std::to_string(-code) : " ended with " + std::to_string(code);
    };
    for (std::size_t process = 0; process < told.exitCodes.size(); ++process) {
      const int code = told.exitCodes[process];
      const bool killedAsDrawn = run_.variant() == Variant::Kill && code == -SIGKILL &&
                                 std::cmp_equal(process, told.serial ? 0 : run_.kill().victim);
      if (code != 0 && !killedAsDrawn) {
        problems.push_back("process " + std::to_string(process) + ending(code));
      }
    }
    if (told.checksExitCode != 0) {
      problems.push_back("the process that ran the checks" + ending(told.checksExitCode));
    }
    for (const std::string& line : told.all(report::kForked)) {
      if (const auto child = fieldsOf(line); child.at(1) != "0") {
        problems.push_back("the forked child " + child.at(0) + ending(std::stoi(child.at(1))));
      }
    }
    for (const std::string_view kind : {report::kHung, report::kForeign, report::kWrongDocument}) {
      for (const std::string& line : told.all(kind)) {
        problems.push_back(std::string{kind} + ": " + line);
      }
    }
    return problems;
  }

  /// A refusal is no fault where the request lost a race that an app cannot avoid either: a transaction that another
  /// thread had answered, a password that another had changed, keys that a renewal had replaced, or a renewed user that
  /// a listing showed beside the current one before its key was registered.
  std::vector<std::string> serverChecks() const {
    std::vector<std::string> problems;
    for (const server::Exchange& exchange : journal_) {
      using server::ErrorCode;
      const auto lostARace = [&] {
        const auto code = static_cast<ErrorCode>(*exchange.refusal);
        return code == ErrorCode::TransactionStatusInvalid || code == ErrorCode::PasswordIncorrect ||
               exchange.reason == server::kUnderReplacedKeys || exchange.reason == server::kUnderUnregisteredKeys;
      };
      if (exchange.refusal && !lostARace()) {
        problems.push_back(exchange.method + " " + exchange.target + ": refused with " +
                           std::to_string(*exchange.refusal) + ", " + exchange.reason);
      }
    }
    return problems;
  }

  /// The answer that the server took for each transaction, by the last segment of its path.
  std::map<std::string, std::vector<std::string>> takenAnswers() const {
    std::map<std::string, std::vector<std::string>> taken;
    for (const server::Exchange& exchange : journal_) {
      const std::vector<std::string> path = server::HttpRequest{.target = exchange.target}.segments();
      const std::string& last = path.back();
      if (!exchange.refusal && (last == "confirm" || last == "decline" || last == "autoconfirm")) {
        taken[path.at(path.size() - 2)].push_back(last);
      }
    }
    return taken;
  }

  /// The last segment of the path that takes an answer of the kind that a process reports, and the verdict it leaves.
  static std::pair<std::string_view, server::Verdict> heldAs(std::string_view answer) {
    if (answer == "decline") {
      return {"decline", server::Verdict::Declined};
    }
    return {answer == "autosign" ? "autoconfirm" : "confirm", server::Verdict::Confirmed};
  }

  std::vector<std::string> answers(const Told& told) {
    std::vector<std::string> problems;
    const auto taken = takenAnswers();
    for (const auto& [id, answers] : taken) {
      if (answers.size() > 1) {
        problems.push_back(id + " was answered " + std::to_string(answers.size()) + " times");
      }
    }
    for (const std::string& line : told.all(report::kAnswered)) {
      const std::string id = line.substr(0, line.find(' '));
      const auto [route, verdict] = heldAs(line.substr(line.find(' ') + 1));
      const auto found = taken.find(id);
      if (found == taken.end() || found->second.front() != route || bank_.verdict(id) != verdict) {
        problems.push_back("the SDK reported " + line + ", which the server does not hold");
      }
    }
    return problems;
  }

  /// A deletion removes the entry that it was given, and the entries that renewals of it make until it returns: a
  /// renewal that has returned before the deletion began has left that entry behind already, and the deletion no one.
  std::vector<std::string> deletion(const Told& told) const {
    std::vector<std::string> problems;
    const auto fields = [](const std::string& line) {
      std::istringstream in{line};
      return std::vector<std::string>{std::istream_iterator<std::string>{in}, {}};
    };
    struct Renewal {
      std::string renewed;
      std::int64_t returned;
      std::string thread;
    };
    std::multimap<std::string, Renewal> renewals;
    for (const std::string& line : told.all(report::kRenewed)) {
      const auto renewal = fields(line);
      renewals.emplace(renewal.at(0), Renewal{renewal.at(1), std::stoll(renewal.at(2)), renewal.at(3)});
    }
    std::map<std::string, std::int64_t> lastListings;
    for (const std::string& line : told.all(report::kListed)) {
      const auto listed = fields(line);
      lastListings[listed.at(0)] = std::max(lastListings[listed.at(0)], std::int64_t{std::stoll(listed.at(1))});
    }
    std::set<std::string> deletedEntries;
    std::set<std::string> left;
    for (const Entry& entry : entriesOf(kDeletableUser)) {
      left.insert(entry.uniqueID);
    }
    for (const std::string& line : told.all(report::kDeleted)) {
      const auto deleted = fields(line);
      const std::int64_t begun = std::stoll(deleted.at(1));
      const std::int64_t returned = std::stoll(deleted.at(2));
      // Each entry that must be gone, and how it came to be.
      std::vector<std::pair<std::string, std::string>> gone{
          {deleted.at(0), "the entry " + deleted.at(0).substr(0, 8) + " that thread " + deleted.at(3) + " deleted"}};
      for (std::size_t at = 0; at < gone.size(); ++at) {
        for (auto [renewal, end] = renewals.equal_range(gone[at].first); renewal != end; ++renewal) {
          if (renewal->second.returned > begun) {
            gone.emplace_back(renewal->second.renewed,
                              "the entry " + renewal->second.renewed.substr(0, 8) + " that thread " +
                                  renewal->second.thread + " renewed from " + gone[at].first.substr(0, 8) + ", " +
                                  std::to_string(renewal->second.returned - begun) + " ns after thread " +
                                  deleted.at(3) + " began to delete " + deleted.at(0).substr(0, 8) + ",");
          }
        }
      }
      for (const auto& [uniqueID, entry] : gone) {
        deletedEntries.insert(uniqueID);
        if (const auto listed = lastListings.find(uniqueID);
            listed != lastListings.end() && listed->second > returned) {
          problems.push_back(entry + " was listed by a listing begun " + std::to_string(listed->second - returned) +
                             " ns after it returned");
        }
        if (left.contains(uniqueID)) {
          problems.push_back(entry + " is still stored");
        }
      }
    }
    const auto reports = std::ranges::count_if(journal_, [](const server::Exchange& exchange) {
      return exchange.userID == kDeletableUser && exchange.event == "key_deleted";
    });
    if (reports > std::ssize(deletedEntries)) {
      problems.push_back(std::to_string(reports) + " reports of a deletion for " +
                         std::to_string(deletedEntries.size()) + " deleted entries");
    }
    if (!isGone(kDeletableUser)) {
      return problems;
    }
    // Another process may send a request that it began before the deletion; the deleting one may not.
    for (const std::string& sent : told.all(report::kSentAfterDeletion)) {
      problems.push_back("the deleting process sent " + sent);
    }
    return problems;
  }

  std::vector<std::string> usersLeft(const Told& told) {
    std::vector<std::string> problems;
    const auto linesOf = [&](std::string_view kind, const std::string& userID) {
      std::vector<std::vector<std::string>> found;
      for (const std::string& line : told.all(kind)) {
        if (auto fields = fieldsOf(line); fields.at(0) == userID) {
          found.push_back(std::move(fields));
        }
      }
      return found;
    };
    for (const std::string& userID : usersToJudge()) {
      if (const std::size_t entries = entriesOf(userID).size(); entries != 1) {
        problems.push_back(userID + " stands in " + std::to_string(entries) + " entries");
        continue;
      }
      const auto opening = linesOf(report::kOpens, userID);
      if (opening.size() != 1) {
        problems.push_back(userID + " is opened by " + std::to_string(opening.size()) + " of its passwords");
        continue;
      }
      const std::string password{kPasswords[std::stoul(opening.front().at(1))]};
      if (const auto held = bank_.user(userID).password;
          (userID == kDeletableUser) == run_.deletableOnline &&
          (!held || held->checkValue != server::hash(run_.family, password + held->salt))) {
        problems.push_back(userID + " is opened by a password that the server does not hold");
      }
      for (const auto& confirmed : linesOf(report::kConfirmed, userID)) {
        if (confirmed.at(2) != "confirmed" || bank_.verdict(confirmed.at(1)) != server::Verdict::Confirmed) {
          problems.push_back(userID + " cannot confirm " + confirmed.at(1));
        }
      }
    }
    return problems;
  }

  std::vector<std::string> keys() {
    std::vector<std::string> problems;
    for (const std::string& userID : usersToJudge()) {
      for (const Entry& entry : entriesOf(userID)) {
        if (entry.publicKey != server::toHex(bank_.user(userID).publicKey.value_or(""))) {
          problems.push_back(userID + " keeps a public key that the server does not hold");
        }
        const auto& index = keyIndexes_.at(userID);
        if (entry.keyIndex != (index ? std::to_string(*index) : "-")) {
          problems.push_back(userID + " keeps another key index than its key document gave");
        }
      }
    }
    return problems;
  }

  const Run run_;
  StandInServer bank_;
  std::map<std::string, std::size_t> issued_;
  std::map<std::string, std::optional<std::int64_t>> keyIndexes_;
  bool issuing_ = true;
  std::size_t lists_ = 0;
  std::vector<server::Exchange> journal_;
  std::map<std::string, std::vector<Entry>> entries_;
};

std::string describe(const Run& run) {
  switch (run.variant()) {
    case Variant::Kill:
      return ", process " + std::to_string(run.kill().victim) + " killed at " + run.kill().describe();
    case Variant::Fork:
      return ", forking";
    case Variant::Calls:
      break;
  }
  return "";
}

void playAndJudge(const Run& run, bool serial) {
  if (run.variant() == Variant::Fork) {
    // The SDK's own threads wait beside the one thread of the control too.
    KRSDK_SKIP_A_FORK_AMONG_THREADS();
  }
  Scene scene{run};
  scene.judge(scene.play(serial), (serial ? "one thread" : "two processes of two threads") + describe(run));
  waitForBackgroundWork();
}

/// A few seeds of each variant, for each family and each kind of credentials of the user who may be deleted.
const std::vector<Run> kRuns = {{Family::Ecdsa, false, 3}, {Family::Ecdsa, true, 6},  {Family::Gost, false, 3},
                                {Family::Gost, true, 6},   {Family::Ecdsa, false, 1}, {Family::Ecdsa, true, 4},
                                {Family::Gost, false, 1},  {Family::Gost, true, 4},   {Family::Ecdsa, false, 2},
                                {Family::Ecdsa, true, 5},  {Family::Gost, false, 2},  {Family::Gost, true, 5}};

struct Schedule : testing::TestWithParam<Run> {};

TEST_P(Schedule, TwoProcessesOfTwoThreads) { playAndJudge(GetParam(), /*serial=*/false); }

TEST_P(Schedule, OneThreadAsControl) { playAndJudge(GetParam(), /*serial=*/true); }

INSTANTIATE_TEST_SUITE_P(Seeds, Schedule, testing::ValuesIn(kRuns), [](const testing::TestParamInfo<Run>& info) {
  std::string name = info.param.name();
  std::ranges::replace(name, '-', '_');
  return name;
});

TEST(Replay, TwoProcessesOfTwoThreads) { replayNamedRun(Run::parse, playAndJudge, /*serial=*/false); }

TEST(Replay, OneThreadAsControl) { replayNamedRun(Run::parse, playAndJudge, /*serial=*/true); }

}  // namespace
}  // namespace krsdk::test::schedule
