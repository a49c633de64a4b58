#include "tests/sdk/schedule/schedule.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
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
// of their own, or both delete one user at the same moment. Afterwards a fresh process uses each user once, as the
// app's next launch would, and the server's journal, what the processes saw and what that last process finds are judged
// by a table of invariants, each on a line of its own.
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
/// Of each user's first key; each renewal gives the next.
constexpr std::int64_t kFirstKeyIndex = 1;

/// The blank-separated fields of a reported line; the last of `count` takes the rest of the line.
std::vector<std::string> fieldsOf(const std::string& line, std::size_t count) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (fields.size() + 1 < count && at < line.size()) {
    const std::size_t blank = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  fields.push_back(at < line.size() ? line.substr(at) : "");
  fields.resize(count);
  return fields;
}

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// What a call that never ended counts as having ended with.
constexpr std::string_view kCutShort = "cut short";

struct CallSeen {
  int process;
  std::string thread;
  std::string name;
  std::string userID;
  std::string entry;
  std::int64_t begun;
  std::int64_t ended;
  bool submitted;
  std::string outcome;

  bool succeeded() const { return outcome == "ok"; }
  /// By a kill, or a child's end for hanging.
  bool cutShort() const { return outcome == kCutShort; }
};

struct ErrorMet {
  int process;
  std::string thread;
  std::string call;
  std::string userID;
  std::string entry;
  std::int64_t begun;
  std::int64_t at;
  std::string transaction;
  /// The type and the code, such as "KRError 18".
  std::string error;
  std::string text;

  std::string describe() const {
    return call + " by thread " + thread + " for " + userID + " (entry " + entry.substr(0, 8) + ") met " + error +
           " (" + text + ")" + (transaction == "-" ? "" : " for " + transaction);
  }
};

struct Logged {
  int process;
  std::int64_t at;
  std::string text;
};

/// What the processes printed.
struct Told {
  /// Of the processes that made the calls, in turn, and then of the one that ran the checks.
  std::vector<int> exitCodes;
  int checksExitCode = 0;
  bool serial = false;
  std::multimap<std::string, std::string> lines;
  std::vector<CallSeen> calls;
  std::vector<ErrorMet> errors;
  std::vector<Logged> logged;

  std::vector<std::string> all(std::string_view kind) const {
    std::vector<std::string> found;
    for (auto [at, end] = lines.equal_range(std::string{kind}); at != end; ++at) {
      found.push_back(at->second);
    }
    return found;
  }

  void parse() {
    for (const std::string& line : all(report::kCall)) {
      const auto field = fieldsOf(line, 9);
      calls.push_back({std::stoi(field[0]), field[1], field[2], field[3], field[4], std::stoll(field[5]),
                       std::stoll(field[6]), field[7] == "1", field[8]});
    }
    for (const std::string& line : all(report::kError)) {
      const auto field = fieldsOf(line, 11);
      errors.push_back({std::stoi(field[0]), field[1], field[2], field[3], field[4], std::stoll(field[5]),
                        std::stoll(field[6]), field[7], field[8] + " " + field[9], field[10]});
    }
    for (const std::string& line : all(report::kLogged)) {
      const auto field = fieldsOf(line, 3);
      logged.push_back({std::stoi(field[0]), std::stoll(field[1]), field[2]});
    }
    addCallsCutShort();
  }

  /// A call that a kill cut short, or a hung child's, lasts as long as its process was seen alive, and counts as one
  /// that submitted the password itself, since nobody knows.
  void addCallsCutShort() {
    std::map<int, std::int64_t> lastSeen;
    const auto seen = [&](int process, std::int64_t at) { lastSeen[process] = std::max(lastSeen[process], at); };
    for (const CallSeen& call : calls) {
      seen(call.process, call.ended);
    }
    for (const ErrorMet& error : errors) {
      seen(error.process, error.at);
    }
    for (const Logged& line : logged) {
      seen(line.process, line.at);
    }
    std::vector<CallSeen> cut;
    for (const std::string& line : all(report::kBegun)) {
      const auto field = fieldsOf(line, 6);
      const int process = std::stoi(field[0]);
      const std::int64_t begun = std::stoll(field[5]);
      seen(process, begun);
      if (std::ranges::none_of(calls,
                               [&](const CallSeen& call) { return call.thread == field[1] && call.begun == begun; })) {
        cut.push_back({process, field[1], field[2], field[3], field[4], begun, 0, true, std::string{kCutShort}});
      }
    }
    for (CallSeen& call : cut) {
      call.ended = lastSeen[call.process];
      calls.push_back(std::move(call));
    }
  }
};

const ChildRoutine scheduledProcess{"scheduledProcess", [](const ChildArguments& arguments) {
                                      runProcess(Run::parse(arguments.at(0)), std::stoi(arguments.at(1)),
                                                 arguments.at(2) == "serial");
                                    }};

const ChildRoutine checkingProcess{"checkingProcess", [](const ChildArguments& arguments) {
                                     runChecks(Run::parse(arguments.at(0)), arguments.at(1) == "killed");
                                   }};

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
    bank_.observe([this](server::Records& records, const server::Exchange& exchange) {
      arrivals_.emplace(records.journal.size() - 1, steadyNow());
      issueAlong(records, exchange);
    });
  }

  /// Then a fresh process uses each entry once, and says what it finds.
  Told play(bool serial) {
    serial_ = serial;
    scheduleBegins_ = bank_.withRecords([](const server::Records& records) { return records.journal.size(); });
    Told told{.serial = serial};
    const auto start = [&](int process) {
      return std::make_unique<ChildProcess>(
          scheduledProcess, ChildArguments{run_.name(), std::to_string(process), serial ? "serial" : "both"});
    };
    if (serial) {
      // After a kill in the calls of the first, another process makes those of the second.
      told.exitCodes.push_back(start(0)->wait());
      if (run_.variant() == Variant::Kill && told.exitCodes.back() == -SIGKILL) {
        killedAt_ = bank_.withRecords([](const server::Records& records) { return records.journal.size(); });
        if (run_.kill().victim == 0) {
          told.exitCodes.push_back(start(1)->wait());
        }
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
    const bool killed = std::ranges::find(told.exitCodes, -SIGKILL) != told.exitCodes.end();
    told.checksExitCode = ChildProcess{checkingProcess, {run_.name(), killed ? "killed" : "alive"}}.wait();
    bank_.withRecords([&](const server::Records& records) {
      checksJournal_.assign(records.journal.begin() + static_cast<std::ptrdiff_t>(journal_.size()),
                            records.journal.end());
    });
    readReport(kCheckingProcess, told);
    for (const std::string& line : told.all(report::kEntry)) {
      const auto entry = fieldsOf(line);
      entries_[entry.at(0)].push_back({.uniqueID = entry.at(1), .publicKey = entry.at(2), .keyIndex = entry.at(3)});
    }
    told.parse();
    return told;
  }

  /// Prints each invariant on a line, and fails the test for each one broken.
  void judge(const Told& told, std::string_view mode) {
    const std::pair<std::string_view, std::function<std::vector<std::string>()>> invariants[] = {
        {"every process ends by itself, in time, and meets no error but the SDK's own",
         [&] { return processes(told); }},
        {"every error that a call meets, and every error line that the SDK logs, comes of a race that explains it",
         [&] { return errors(told); }},
        {"every request passes the server's checks, or lost a race to a request that the server took before",
         [&] { return serverChecks(told); }},
        {"no transaction is answered twice, and each answer reported done is the one the server holds",
         [&] { return answers(told); }},
        {"a deleted user is listed by no listing begun after, reported once, and sent nothing by the deleter after",
         [&] { return deletion(told); }},
        {"each user left stands in one entry, which one password opens, the server's, and it confirms all that waits",
         [&] { return usersLeft(told); }},
        {"each user's public key and key index are the ones the server holds", [&] { return keys(told); }},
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
      const std::string deletion = !firstDeletion(told) && !deletionCutShort(told) ? ""
                                   : deletionReportMayBeLost(told) ? "; it cut short the deletion that was to report"
                                                                   : "; the deletion's report was due";
      std::cout << "schedule " << run_.name() << " (" << mode << "): the kill "
                << (struck ? "struck" + (killed.empty() ? "" : ": " + killed.front()) : "never came") << deletion
                << std::endl;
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

  /// What the judgement of errors finds in `told` against `journal`, whose requests reached the server at `arrivals`:
  /// that of a run, on a record made by hand.
  std::vector<std::string> errorsAgainst(const Told& told, std::vector<server::Exchange> journal,
                                         std::map<std::size_t, std::int64_t> arrivals) {
    journal_ = std::move(journal);
    arrivals_ = std::move(arrivals);
    scheduleBegins_ = 0;
    return errors(told);
  }

 private:
  void enrol(const std::string& userID, bool online) {
    const server::UserRecord record{
        .userID = userID,
        .family = run_.family,
        .keyIndex = kFirstKeyIndex,
        .keyFlags = server::kWithFingerprint | server::kAutosign | (online ? server::kOnlineCredentials : 0)};
    const KRUser imported = KRUsersManager::importUser(server::enrol(bank_, record));
    if (!imported.isActivated()) {
      KRUsersManager::activate(imported, server::kActivationCode).get();
    }
    KRUsersManager::registerUser(imported, "token", PushNotificationsService::edna()).get();
    KRUsersManager::store(imported, "Name of " + userID, kPasswords[0]).get();
    initialEntries_[userID] = KRUsersManager::users().back().uniqueID();
    for (std::size_t number = 0; number < kTransactionsAtFirst; ++number) {
      bank_.addTransaction(transactionFor(userID, issued_[userID]++));
    }
  }

  void issueAlong(server::Records& records, const server::Exchange& exchange) {
    // The target may end in a query, empty or not.
    const std::string last = server::HttpRequest{.target = exchange.target}.segments().back();
    const bool listed = last == "get_list" || last == "get_autoconfirm_list";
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

  /// The user who may be deleted only if no deletion succeeded, nor one cut short removed it; else it must be gone.
  std::vector<std::string> usersToJudge(const Told& told) const {
    std::vector<std::string> users{std::string{kKeptUser}};
    if (!firstDeletion(told) && !(deletionCutShort(told) && entriesOf(kDeletableUser).empty())) {
      users.emplace_back(kDeletableUser);
    }
    return users;
  }

  /// The process that the kill struck, if it struck.
  std::optional<int> killedProcess(const Told& told) const {
    const int victim = told.serial ? 0 : run_.kill().victim;
    if (run_.variant() == Variant::Kill && std::cmp_less(victim, told.exitCodes.size()) &&
        told.exitCodes[victim] == -SIGKILL) {
      return victim;
    }
    return std::nullopt;
  }

  /// A deletion that the kill cut short leaves the person listed, or gone.
  static bool deletionCutShort(const Told& told) {
    return std::ranges::any_of(told.calls, [](const CallSeen& call) {
      return call.name == "deleteUser" && call.userID == kDeletableUser && call.cutShort();
    });
  }

  /// When the first deletion of the person in the process that the kill struck began, whether the kill cut it short or
  /// it returned before its report went out.
  static std::optional<std::int64_t> deletionBegunIn(const Told& told, int killed) {
    std::optional<std::int64_t> begun;
    for (const CallSeen& call : told.calls) {
      if (call.name == "deleteUser" && call.userID == kDeletableUser && call.process == killed &&
          (call.succeeded() || call.cutShort())) {
        begun = std::min(begun.value_or(call.begun), call.begun);
      }
    }
    return begun;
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

  /// The refusals that a request may meet where another request overtook it, with the request that the server must have
  /// taken before, for the same user. No other refusal is sound, and none at all in the serial control.
  struct LostRace {
    server::ErrorCode code;
    /// The refusal's message, or empty for any.
    std::string_view reason;
    /// The end of the overtaking request's path; for an answer, the same transaction's.
    std::string_view overtaking;
    const char* method;
  };
  static constexpr LostRace kLostRaces[] = {
      // Another thread answered the transaction first.
      {server::ErrorCode::TransactionStatusInvalid, "", "confirm", "POST"},
      {server::ErrorCode::TransactionStatusInvalid, "", "decline", "POST"},
      {server::ErrorCode::TransactionStatusInvalid, "", "autoconfirm", "POST"},
      // Another thread changed the password that this one believed.
      {server::ErrorCode::PasswordIncorrect, "", "key/credentials/set", "POST"},
      // A renewal registered the new key of a request made under the old one.
      {server::ErrorCode::HttpAuthCodeInvalid, server::kUnderReplacedKeys, "key/renew/register", "POST"},
      // A renewal under way had been given its new keys, and an entry of them was listed before it registered them.
      {server::ErrorCode::HttpAuthCodeInvalid, server::kUnderUnregisteredKeys, "key/renew/response", "POST"},
      // Another registration to autosign replaced the key that signed it.
      {server::ErrorCode::AutosignSignatureIsInvalid, server::kUnderReplacedKeys, "", "PATCH"},
  };

  /// Whether the path ends in the segments of `end`, such as "key/renew/register"; any path if `end` is empty.
  static bool pathEndsWith(const std::vector<std::string>& path, std::string_view end) {
    if (end.empty()) {
      return true;
    }
    const std::vector<std::string> tail = server::HttpRequest{.target = "/" + std::string{end}}.segments();
    return tail.size() <= path.size() && std::equal(tail.rbegin(), tail.rend(), path.rbegin());
  }

  /// Whether the refusal at `index` of the journal is one that a request taken before it explains.
  bool lostARace(std::size_t index) const {
    const server::Exchange& refused = journal_.at(index);
    if (!refused.refusal || index < scheduleBegins_) {
      return false;
    }
    // The requests that may have overtaken it: in the serial control, only those that a killed process sent before.
    std::size_t overtakers = index;
    if (serial_) {
      if (!killedAt_ || index < *killedAt_) {
        return false;
      }
      overtakers = *killedAt_;
    }
    const std::vector<std::string> path = server::HttpRequest{.target = refused.target}.segments();
    const std::string transaction = path.size() >= 2 ? path.at(path.size() - 2) : "";
    for (const LostRace& race : kLostRaces) {
      if (*refused.refusal != static_cast<int>(race.code) || (!race.reason.empty() && refused.reason != race.reason)) {
        continue;
      }
      const bool isAnswer = race.code == server::ErrorCode::TransactionStatusInvalid;
      if (isAnswer && path.back() != race.overtaking) {
        continue;
      }
      for (std::size_t before = scheduleBegins_; before < overtakers; ++before) {
        const server::Exchange& taken = journal_[before];
        const std::vector<std::string> takenPath = server::HttpRequest{.target = taken.target}.segments();
        const bool answersIt = answersATransaction(takenPath) && takenPath.at(takenPath.size() - 2) == transaction;
        const bool overtakes = !taken.refusal && taken.userID == refused.userID && taken.method == race.method &&
                               (isAnswer ? answersIt : pathEndsWith(takenPath, race.overtaking));
        if (overtakes) {
          return true;
        }
      }
    }
    return false;
  }

  std::vector<std::string> serverChecks(const Told& told) const {
    std::vector<std::string> problems;
    for (std::size_t index = 0; index < journal_.size(); ++index) {
      const server::Exchange& exchange = journal_[index];
      if (exchange.refusal && !lostARace(index)) {
        problems.push_back(exchange.method + " " + exchange.target + ": refused with " +
                           std::to_string(*exchange.refusal) + ", " + exchange.reason);
      }
    }
    for (auto exchange = checksJournal_.begin(); exchange != checksJournal_.end(); ++exchange) {
      if (exchange->refusal && !checksExplain(told, *exchange, std::next(exchange))) {
        problems.push_back("the checks' " + exchange->method + " " + exchange->target + ": refused with " +
                           std::to_string(*exchange->refusal) + ", " + exchange->reason);
      }
    }
    return problems;
  }

  /// The checks try each password, and a wrong one is refused. Their first use of a person whom a kill left in two
  /// entries asks the server which key it holds, under each entry's key, newest first, and the one that it no longer
  /// holds, or never did, is refused; a deletion of both is reported under the newest entry's key, and again under the
  /// older one if the server never took the newer. Nothing else that the checks send may be refused.
  bool checksExplain(const Told& told, const server::Exchange& refused,
                     std::vector<server::Exchange>::const_iterator after) const {
    const std::vector<std::string> path = server::HttpRequest{.target = refused.target}.segments();
    const auto refusedWith = [&](server::ErrorCode code) { return *refused.refusal == static_cast<int>(code); };
    if (refusedWith(server::ErrorCode::PasswordIncorrect)) {
      return pathEndsWith(path, "key/credentials/auth");
    }
    if (!killedProcess(told) ||
        !(refusedWith(server::ErrorCode::HttpAuthCodeInvalid) || refusedWith(server::ErrorCode::KeyIndexWrong))) {
      return false;
    }
    if (pathEndsWith(path, "transactions/get_list")) {
      return true;
    }
    return refused.event == "key_deleted" &&
           std::any_of(after, checksJournal_.cend(), [&](const server::Exchange& next) {
             return next.userID == refused.userID && next.event == "key_deleted" && !next.refusal;
           });
  }

  /// Whether the request at `index` of the journal reached the server while the call that met `error` was under way,
  /// and, where the error names the transaction that it was about, was about that transaction: a request of that call.
  bool sentBy(std::size_t index, const ErrorMet& error) const {
    const auto arrived = arrivals_.find(index);
    if (arrived == arrivals_.end() || arrived->second < error.begun || arrived->second > error.at) {
      return false;
    }
    const std::vector<std::string> path = server::HttpRequest{.target = journal_[index].target}.segments();
    return error.transaction == "-" || std::ranges::find(path, error.transaction) != path.end() ||
           std::ranges::find(path, server::toHex(error.transaction)) != path.end();
  }

  /// Whether the server refused a request of the call so, in a race that its journal explains.
  bool refusedInALostRace(const ErrorMet& error) const {
    for (std::size_t index = scheduleBegins_; index < journal_.size(); ++index) {
      const server::Exchange& exchange = journal_[index];
      if (exchange.refusal && exchange.userID == error.userID && sentBy(index, error) &&
          error.error == "KRServerError " + std::to_string(*exchange.refusal) && error.text == exchange.reason &&
          lostARace(index)) {
        return true;
      }
    }
    return false;
  }

  /// The calls that `holds` says of, made before `at`: begun before it, and in the serial control ended too, by
  /// themselves or by a kill.
  template <typename Holds>
  bool anyCallBefore(const Told& told, std::int64_t at, Holds holds) const {
    return std::ranges::any_of(told.calls, [&](const CallSeen& call) {
      return (serial_ && !call.cutShort() ? call.ended < at : call.begun < at) && holds(call);
    });
  }

  /// The entries that a user had at first, or that a renewal that succeeded gave it.
  std::set<std::string> establishedEntries(const Told& told) const {
    std::set<std::string> established;
    for (const auto& [userID, entry] : initialEntries_) {
      established.insert(entry);
    }
    for (const std::string& line : told.all(report::kRenewed)) {
      established.insert(fieldsOf(line, 4)[1]);
    }
    return established;
  }

  /// The person was deleted, or the entry that the call was given replaced by a renewal, before the error; or the entry
  /// was one that a renewal under way had stored, or left when it failed.
  bool entryGone(const Told& told, const ErrorMet& error) const {
    const bool established = establishedEntries(told).contains(error.entry);
    return anyCallBefore(told, error.at, [&](const CallSeen& call) {
      return call.userID == error.userID &&
             (call.name == std::string_view{"deleteUser"} ||
              (call.name == std::string_view{"renew"} && (call.entry == error.entry || !established)));
    });
  }

  /// Where a thread keeps what it believes: its process's memory, or a forked child's own.
  static std::string memoryOf(int process, const std::string& thread) {
    return thread.find(".f") != std::string::npos ? thread : std::to_string(process);
  }

  /// Another thread changed the person's password, so that the one this thread believed no longer opens it: in another
  /// process or a forked child at any time before, since this one may never learn of it; in this one during the call,
  /// or in a change that failed and so may have left the password changed unbeknown to the process. In the serial
  /// control, only the process that a kill ended, whose changes the one that goes on cannot know.
  bool passwordChangedElsewhere(const Told& told, const ErrorMet& error) const {
    return anyCallBefore(told, error.at, [&](const CallSeen& call) {
      const bool unknownHere = memoryOf(call.process, call.thread) != memoryOf(error.process, error.thread) ||
                               !call.succeeded() || call.ended > error.begun;
      return call.userID == error.userID && call.thread != error.thread &&
             call.name == std::string_view{"changePassword"} && unknownHere &&
             (!serial_ || call.process != error.process);
    });
  }

  /// The call that met the error; none if it told nothing of itself.
  static const CallSeen* callOf(const Told& told, const ErrorMet& error) {
    const auto own = std::ranges::find_if(
        told.calls, [&](const CallSeen& call) { return call.thread == error.thread && call.begun == error.begun; });
    return own != told.calls.end() ? &*own : nullptr;
  }

  /// A renewal of a person with online credentials has the server hand out a new value that opens the keys, which a
  /// thread of another memory (another process, a forked child of the renewing one) may not know of: the value that it
  /// holds opens them no more. So too in this memory for a call under way beside the renewal that did not submit the
  /// password itself, and so may have read the former value, which the renewal holds for its own step, just before
  /// the keys went under the new one. One that submitted it waited for the renewal, and holds the new value.
  bool credentialRenewedElsewhere(const Told& told, const ErrorMet& error) const {
    const CallSeen* own = callOf(told, error);
    const bool submitted = own == nullptr || own->submitted;
    return hasOnlineCredentials(error.userID) && anyCallBefore(told, error.at, [&](const CallSeen& call) {
             const bool unknownHere = memoryOf(call.process, call.thread) != memoryOf(error.process, error.thread) ||
                                      (!submitted && call.thread != error.thread && call.ended > error.begun);
             return call.userID == error.userID && call.name == std::string_view{"renew"} && unknownHere &&
                    (!serial_ || call.process != error.process);
           });
  }

  bool hasOnlineCredentials(std::string_view userID) const {
    return (userID == kDeletableUser) == run_.deletableOnline;
  }

  /// The call did not submit the password itself, as an app may not before it signs; or another thread of its process
  /// changed the password or renewed the person meanwhile, which drops what the submission left; or, for a renewal,
  /// another process changed the password after the renewal's own submission began, so that the secret this process
  /// holds no longer opens the keys.
  bool passwordNotHeld(const Told& told, const ErrorMet& error) const {
    if (const CallSeen* own = callOf(told, error); own != nullptr && !own->submitted) {
      return true;
    }
    const bool changedByAnotherProcess =
        error.call == "renew" && anyCallBefore(told, error.at, [&](const CallSeen& call) {
          return call.userID == error.userID && call.process != error.process &&
                 call.name == std::string_view{"changePassword"} && (call.cutShort() || call.ended > error.begun);
        });
    return changedByAnotherProcess || (!serial_ && anyCallBefore(told, error.at, [&](const CallSeen& call) {
             return call.userID == error.userID && call.process == error.process && call.thread != error.thread &&
                    (call.name == std::string_view{"changePassword"} || call.name == std::string_view{"renew"}) &&
                    call.ended > error.begun;
           }));
  }

  /// The server refused a download of the user's document in a race that its journal explains; a download does not
  /// read the refusal, so the call meets it only as the undefined server error.
  bool documentRefusedInALostRace(const Told&, const ErrorMet& error) const {
    for (std::size_t index = scheduleBegins_; index < journal_.size(); ++index) {
      const server::Exchange& exchange = journal_[index];
      const std::vector<std::string> path = server::HttpRequest{.target = exchange.target}.segments();
      const bool isDocument = path.size() >= 3 && path.at(path.size() - 3) == "documents";
      if (exchange.refusal && exchange.userID == error.userID && isDocument && error.text.empty() &&
          sentBy(index, error) && lostARace(index)) {
        return true;
      }
    }
    return false;
  }

  struct Explanation {
    /// The type and the code.
    std::string_view error;
    std::string_view because;
    bool (Scene::*holds)(const Told&, const ErrorMet&) const;
  };

  /// Another thread answered the transaction first, which removes its document: the server took the answer before the
  /// error came.
  bool answeredElsewhere(const Told&, const ErrorMet& error) const {
    if (serial_) {
      return false;
    }
    for (std::size_t index = scheduleBegins_; index < journal_.size(); ++index) {
      const server::Exchange& exchange = journal_[index];
      const std::vector<std::string> path = server::HttpRequest{.target = exchange.target}.segments();
      const auto arrived = arrivals_.find(index);
      if (!exchange.refusal && answersATransaction(path) && path.at(path.size() - 2) == error.transaction &&
          arrived != arrivals_.end() && arrived->second < error.at) {
        return true;
      }
    }
    return false;
  }

  /// Another process, an app too, started while the call was under way: the SDK's start-up in an app clears the caches
  /// folder, the documents that the call had fetched among them.
  bool cachesCleared(const Told& told, const ErrorMet& error) const {
    return std::ranges::any_of(told.all(report::kStarted), [&](const std::string& line) {
      const auto started = fieldsOf(line, 2);
      return std::stoi(started[0]) != error.process && std::stoll(started[1]) > error.begun;
    });
  }

  /// The errors that a race of this schedule explains. No other is sound: in particular not `internalError`, a
  /// `FileError`, `unableToStoreBinaryData` or `storageNotInitialized`, which no race explains on a sound disk.
  static constexpr Explanation kExplanations[] = {
      {"KRError 18", "the person was deleted, or the entry replaced, before", &Scene::entryGone},
      // Offline, a user who is not stored is told apart from a wrong password by nothing but the log.
      {"KRError 6", "the person was deleted, or the entry replaced, before", &Scene::entryGone},
      {"KRError 6", "another thread or process changed the password", &Scene::passwordChangedElsewhere},
      {"KRServerError 344", "another thread or process changed the password", &Scene::passwordChangedElsewhere},
      {"KRError 6", "another thread or process renewed the person, whose online credential then changed",
       &Scene::credentialRenewedElsewhere},
      {"KRError 26", "the password was not submitted, or was dropped or outdated by a change", &Scene::passwordNotHeld},
      {"KRError 20", "another thread answered the transaction first", &Scene::answeredElsewhere},
      {"KRError 20", "another process started during the call and cleared the caches", &Scene::cachesCleared},
      {"KRServerError -1", "the server refused a document's download in a lost race",
       &Scene::documentRefusedInALostRace},
  };

  struct LineExplanation {
    std::string_view text;
    std::string_view because;
    bool (Scene::*holds)(const Told&, const Logged&) const;
  };

  /// A process of an ECDSA run starts before any provider folder is made, and says that it cannot hide it.
  bool beforeAnyCall(const Told& told, const Logged& line) const {
    return run_.family == Family::Ecdsa && std::ranges::none_of(told.calls, [&](const CallSeen& call) {
             return call.process == line.process && call.begun <= line.at;
           });
  }

  /// A registration to autosign looks for the entry's key before it makes one.
  bool duringAutosign(const Told& told, const Logged& line) const {
    return std::ranges::any_of(told.calls, [&](const CallSeen& call) {
      return call.process == line.process && call.name == std::string_view{"autosign"} && call.begun <= line.at &&
             line.at <= call.ended;
    });
  }

  /// The lines that are not the log of an error that a call met, with what explains each.
  static constexpr LineExplanation kLineExplanations[] = {
      {"Storage: Unable to exclude and hide gostcsp from backup. File or folder not found", "start-up",
       &Scene::beforeAnyCall},
      {"Security: Could not retrieve the key from the keychain. The item is not in the keychain. (-25300)",
       "autosign's look-up", &Scene::duringAutosign},
  };

  bool explains(const Told& told, const ErrorMet& error) const {
    if (error.error.starts_with("KRServerError ") && refusedInALostRace(error)) {
      return true;
    }
    return std::ranges::any_of(kExplanations, [&](const Explanation& explanation) {
      return explanation.error == error.error && (this->*explanation.holds)(told, error);
    });
  }

  /// What the SDK logs of the error that a type and a code name, such as "KRError 6".
  static std::string textOf(std::string_view error) {
    const std::size_t blank = error.find(' ');
    const auto code = std::stoll(std::string{error.substr(blank + 1)});
    return error.substr(0, blank) == "KRError" ? KRError{static_cast<KRError::Code>(code)}.what()
                                               : KRServerError{code}.what();
  }

  /// A call cut short cannot report the error that it met last, though the SDK may have logged it: the line is
  /// explained if it logs an error of a kind that a race explains for a call of its process that was cut short while
  /// under way.
  bool logsAnErrorOfACallCutShort(const Told& told, const Logged& line) const {
    const std::size_t colon = line.text.find(": ");
    if (colon == std::string::npos) {
      return false;
    }
    const std::string message = line.text.substr(colon + 2);
    return std::ranges::any_of(told.calls, [&](const CallSeen& call) {
      return call.cutShort() && call.process == line.process && call.begun <= line.at && line.at <= call.ended &&
             std::ranges::any_of(kExplanations, [&](const Explanation& explanation) {
               const ErrorMet met{.process = call.process,
                                  .thread = call.thread,
                                  .call = call.name,
                                  .userID = call.userID,
                                  .entry = call.entry,
                                  .begun = call.begun,
                                  .at = line.at,
                                  .transaction = "-",
                                  .error = std::string{explanation.error},
                                  .text = message};
               return !message.empty() && textOf(explanation.error) == message && explains(told, met);
             });
    });
  }

  std::vector<std::string> errors(const Told& told) const {
    std::vector<std::string> problems;
    std::vector<const ErrorMet*> explained;
    for (const ErrorMet& error : told.errors) {
      if (explains(told, error)) {
        explained.push_back(&error);
        continue;
      }
      std::string meanwhile;
      for (const CallSeen& call : told.calls) {
        if (call.userID == error.userID && call.begun < error.at && call.ended > error.begun &&
            !(call.thread == error.thread && call.begun == error.begun)) {
          meanwhile += " " + call.name + " by " + call.thread + " (" + call.outcome.substr(0, 16) + ")";
        }
      }
      // What changed the user's keys or password last before, a likely cause.
      const CallSeen* lastChange = nullptr;
      for (const CallSeen& call : told.calls) {
        const bool changes = call.name == std::string_view{"changePassword"} || call.name == std::string_view{"renew"};
        if (call.userID == error.userID && changes && call.begun < error.begun &&
            (lastChange == nullptr || call.begun > lastChange->begun)) {
          lastChange = &call;
        }
      }
      problems.push_back("no race explains that " + error.describe() +
                         (meanwhile.empty() ? "" : "; meanwhile for the same user:" + meanwhile) +
                         (lastChange == nullptr
                              ? ""
                              : "; last before it: " + lastChange->name + " by " + lastChange->thread + " of " +
                                    lastChange->entry.substr(0, 8) + " (" + lastChange->outcome.substr(0, 16) + ")"));
    }
    // A line is the log of an error that a call of its process met while the line was written, or would have met had a
    // kill not cut it short.
    for (const Logged& line : told.logged) {
      const bool logsAnExplainedError = std::ranges::any_of(explained, [&](const ErrorMet* error) {
        const CallSeen* own = callOf(told, *error);
        return error->process == line.process && error->begun <= line.at && (own == nullptr || line.at <= own->ended);
      });
      const bool explained = std::ranges::any_of(kLineExplanations, [&](const LineExplanation& explanation) {
        return explanation.text == line.text && (this->*explanation.holds)(told, line);
      });
      if (!logsAnExplainedError && !explained && !logsAnErrorOfACallCutShort(told, line)) {
        std::string during;
        for (const CallSeen& call : told.calls) {
          if (call.process == line.process && call.begun <= line.at && line.at <= call.ended) {
            during += " " + call.name + " by " + call.thread + " for " + call.userID + " (" + call.outcome + ")";
          }
        }
        problems.push_back("process " + std::to_string(line.process) + " logged an error that no race explains, " +
                           (during.empty() ? "outside any call" : "during" + during) + ": " + line.text);
      }
    }
    return problems;
  }

  /// Whether the path answers a transaction, which it names before the answer.
  static bool answersATransaction(const std::vector<std::string>& path) {
    return path.size() >= 2 && (path.back() == "confirm" || path.back() == "decline" || path.back() == "autoconfirm");
  }

  /// The answer that the server took for each transaction, by the last segment of its path.
  std::map<std::string, std::vector<std::string>> takenAnswers() const {
    std::map<std::string, std::vector<std::string>> taken;
    for (const server::Exchange& exchange : journal_) {
      const std::vector<std::string> path = server::HttpRequest{.target = exchange.target}.segments();
      if (!exchange.refusal && answersATransaction(path)) {
        taken[path.at(path.size() - 2)].push_back(path.back());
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

  /// When the first deletion that succeeded returned, and by which thread.
  static std::optional<std::pair<std::int64_t, std::string>> firstDeletion(const Told& told) {
    std::optional<std::pair<std::int64_t, std::string>> first;
    for (const std::string& line : told.all(report::kDeleted)) {
      const auto deleted = fieldsOf(line, 4);
      if (const std::int64_t returned = std::stoll(deleted[2]); !first || returned < first->first) {
        first = {returned, deleted[3]};
      }
    }
    return first;
  }

  /// Whether a kill may have kept the deletion's report of the person from the server. The report goes out in the
  /// background once the entries are gone, and a deleting thread waits for it before its call ends, so only a kill that
  /// cut a deletion short can have lost it. Only the deletion that took the person off the list reports it, and that
  /// may be the killed process's though another process's deletion began first, since each waits for the calls under
  /// way in its own process. A deletion in another process reports for sure only if it returned before any in the
  /// killed process began; the checks delete only a person left in two entries, which no deletion has touched.
  bool deletionReportMayBeLost(const Told& told) const {
    const auto killed = killedProcess(told);
    if (!killed || !deletionCutShort(told) || !entriesOf(kDeletableUser).empty()) {
      return false;
    }
    const auto killedBegun = deletionBegunIn(told, *killed);
    return std::ranges::none_of(told.all(report::kDeleted), [&](const std::string& line) {
      const auto fields = fieldsOf(line, 4);
      const int process = std::stoi(fields[3]);
      return process == kCheckingProcess ||
             (process != *killed && (!killedBegun || std::stoll(fields[2]) < *killedBegun));
    });
  }

  /// A deletion removes every entry of the person, the ones that renewals left or were making included, and the
  /// server hears of it once, under the key that it holds. A report under a key that a renewal had replaced by then is
  /// that of an entry that the deletion overtook, and refused as such.
  std::vector<std::string> deletion(const Told& told) const {
    std::vector<std::string> problems;
    const auto deleted = firstDeletion(told);
    if (deleted) {
      const auto& [returned, thread] = *deleted;
      for (const std::string& line : told.all(report::kListed)) {
        const auto listed = fieldsOf(line, 3);
        if (const std::int64_t begun = std::stoll(listed[2]); listed[0] == kDeletableUser && begun > returned) {
          problems.push_back("the entry " + listed[1].substr(0, 8) + " was listed by a listing begun " +
                             std::to_string(begun - returned) + " ns after thread " + thread + "'s deletion returned");
        }
      }
      if (const auto left = entriesOf(kDeletableUser); !left.empty()) {
        problems.push_back(std::to_string(left.size()) + " entries are still stored after thread " + thread +
                           " deleted the person");
      }
    }
    for (const std::string_view userID : {kKeptUser, kDeletableUser}) {
      const auto isReport = [&](const server::Exchange& exchange) {
        return exchange.userID == userID && exchange.event == "key_deleted" && !exchange.refusal;
      };
      const auto reports = std::ranges::count_if(journal_, isReport) + std::ranges::count_if(checksJournal_, isReport);
      const int expected = userID == kDeletableUser && deleted ? 1 : 0;
      const bool reportMayBeLost = userID == kDeletableUser && deletionReportMayBeLost(told);
      if (reports != expected && !(reportMayBeLost && reports <= 1)) {
        problems.push_back(std::string{userID} + " was reported deleted " + std::to_string(reports) +
                           " times under the key that the server holds, not " + std::to_string(expected));
      }
    }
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
    for (const std::string& userID : usersToJudge(told)) {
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

  std::vector<std::string> keys(const Told& told) {
    std::vector<std::string> problems;
    for (const std::string& userID : usersToJudge(told)) {
      const server::UserRecord held = bank_.user(userID);
      for (const Entry& entry : entriesOf(userID)) {
        if (entry.publicKey != server::toHex(held.publicKey.value_or(""))) {
          problems.push_back(userID + " keeps a public key that the server does not hold");
        }
        if (const std::string index = held.keyIndex ? std::to_string(*held.keyIndex) : "-"; entry.keyIndex != index) {
          problems.push_back(userID + " keeps the key index " + entry.keyIndex + ", the server holds " + index);
        }
      }
    }
    return problems;
  }

  const Run run_;
  StandInServer bank_;
  std::map<std::string, std::size_t> issued_;
  std::map<std::string, std::string> initialEntries_;
  bool issuing_ = true;
  bool serial_ = false;
  /// In the serial control, how long the journal was when the killed process had died.
  std::optional<std::size_t> killedAt_;
  /// Where the schedule's requests begin in the journal, after those of the enrolment.
  std::size_t scheduleBegins_ = 0;
  std::size_t lists_ = 0;
  std::vector<server::Exchange> journal_;
  /// When each request of the schedule reached the server, by its place in the journal.
  std::map<std::size_t, std::int64_t> arrivals_;
  /// What the process that runs the checks sent: a deletion of the person there is reported too.
  std::vector<server::Exchange> checksJournal_;
  std::map<std::string, std::vector<Entry>> entries_;
};

std::string describe(const Run& run) {
  switch (run.variant()) {
    case Variant::Kill:
      return ", process " + std::to_string(run.kill().victim) + " killed at " + run.kill().describe();
    case Variant::Fork:
      return ", forking";
    case Variant::Calls:
      return run.deletesAtOnce() ? ", both deleting at once" : "";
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

std::string nameOf(const testing::TestParamInfo<Run>& info) {
  std::string name = info.param.name();
  std::ranges::replace(name, '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Seeds, Schedule, testing::ValuesIn(kRuns), nameOf);

/// In its control the process that makes the second half of the calls is killed once its renewal has registered the
/// new key, so that nobody uses the person again before the checks, which find two entries and delete one of them.
INSTANTIATE_TEST_SUITE_P(KillLeavingTwoEntries, Schedule, testing::Values(Run{Family::Ecdsa, false, 1019395045}),
                         nameOf);

// An error is explained only by a race that reached the call: of its own user, by another thread, in time to cause it,
// and for a refusal or an answer, on the call's own request or transaction. The same error beside a race that came too
// early, too late, to the other user or to another request fails.
TEST(Judge, ExplainsAnErrorOnlyByARaceThatReachedTheCall) {
  const std::string confirming = "/v3/s1/users/u1/transactions/u1-t3/confirm";
  const server::Exchange taken{.method = "POST", .target = confirming, .userID = "u1"};
  const server::Exchange refused{.method = "POST",
                                 .target = confirming,
                                 .userID = "u1",
                                 .refusal = static_cast<int>(server::ErrorCode::TransactionStatusInvalid),
                                 .reason = "status"};
  const std::string notHeld = "0 0.0 confirm u1 e1 100 150 - KRError 26 password not submitted";
  const std::string wrong = "0 0.0 submit u1 e1 100 150 - KRError 6 wrong password";
  const std::string ownCall = "call 0 0.0 confirm u1 e1 100 200 1 KRError 26 password not submitted";
  const std::string loggedWrong = "logged 1 150 Users: " + std::string{KRError{KRError::invalidPassword}.what()};
  const std::string internal = KRError{KRError::internalError}.what();
  const struct {
    std::string_view name;
    std::vector<std::string> lines;  ///< Each of its kind, then its fields.
    std::string error;               ///< None where only the log tells of one.
    std::vector<server::Exchange> journal;
    std::map<std::size_t, std::int64_t> arrivals;
    bool explained;
  } cases[] = {
      {"a password change of another thread during the call",
       {ownCall, "call 0 0.1 changePassword u1 e1 120 250 1 ok"},
       notHeld,
       {},
       {},
       true},
      {"one that ended before the call began",
       {ownCall, "call 0 0.1 changePassword u1 e1 10 50 1 ok"},
       notHeld,
       {},
       {},
       false},
      {"one of the other user during the call",
       {ownCall, "call 0 0.1 changePassword u2 e2 120 250 1 ok"},
       notHeld,
       {},
       {},
       false},
      {"a change in another process before the call",
       {"call 1 1.0 changePassword u1 e1 10 50 1 ok"},
       wrong,
       {},
       {},
       true},
      {"one of the other user in another process",
       {"call 1 1.0 changePassword u2 e2 10 50 1 ok"},
       wrong,
       {},
       {},
       false},
      {"a change in this process that ended before the call",
       {"call 0 0.1 changePassword u1 e1 10 50 1 ok"},
       wrong,
       {},
       {},
       false},
      {"one in the parent of a forked child",
       {"call 0 0.1 changePassword u1 e1 10 50 1 ok"},
       "0 0.0.f1 confirm u1 e1 100 150 - KRError 6 wrong password",
       {},
       {},
       true},
      {"a renewal of a person with online credentials in the parent of a forked child",
       {"call 0 0.1 renew u1 e1 10 50 1 ok", "renewed e1 e3 50 0.1"},
       "0 0.0.f1 confirm u1 e3 100 150 - KRError 6 wrong password",
       {},
       {},
       true},
      {"one in the same process that ended before the call",
       {"call 0 0.1 renew u1 e1 10 50 1 ok", "renewed e1 e3 50 0.1"},
       "0 0.0 confirm u1 e3 100 150 - KRError 6 wrong password",
       {},
       {},
       false},
      {"one in the same process during a call of the entry that it stored, which did not submit the password",
       {"call 0 0.1 renew u1 e1 90 200 1 ok", "renewed e1 e3 200 0.1",
        "call 0 0.0 confirm u1 e3 100 150 0 KRError 6 wrong password"},
       "0 0.0 confirm u1 e3 100 150 - KRError 6 wrong password",
       {},
       {},
       true},
      {"the same call, had it submitted the password",
       {"call 0 0.1 renew u1 e1 90 200 1 ok", "renewed e1 e3 200 0.1",
        "call 0 0.0 confirm u1 e3 100 150 1 KRError 6 wrong password"},
       "0 0.0 confirm u1 e3 100 150 - KRError 6 wrong password",
       {},
       {},
       false},
      {"one of a person with offline credentials",
       {"call 0 0.1 renew u2 e2 10 50 1 ok", "renewed e2 e4 50 0.1"},
       "0 0.0.f1 confirm u2 e4 100 150 - KRError 6 wrong password",
       {},
       {},
       false},
      {"a logged wrong password of a call that the kill cut short during another thread's change",
       {"begun 1 1.0 confirm u1 e1 100", "begun 1 1.1 changePassword u1 e1 90", loggedWrong},
       "",
       {},
       {},
       true},
      {"one without the change", {"begun 1 1.0 confirm u1 e1 100", loggedWrong}, "", {}, {}, false},
      {"one during the other user's change",
       {"begun 1 1.0 confirm u1 e1 100", "begun 1 1.1 changePassword u2 e2 90", loggedWrong},
       "",
       {},
       {},
       false},
      {"one of a call that ended, and so would have told it",
       {"call 1 1.0 confirm u1 e1 100 200 1 ok", "begun 1 1.1 changePassword u1 e1 90", loggedWrong},
       "",
       {},
       {},
       false},
      {"another error that no race explains",
       {"begun 1 1.0 confirm u1 e1 100", "begun 1 1.1 changePassword u1 e1 90", "logged 1 150 Users: " + internal},
       "",
       {},
       {},
       false},
      {"an answer that the server took before the error",
       {},
       "0 0.0 confirm u1 e1 100 150 u1-t3 KRError 20 gone",
       {taken},
       {{0, 120}},
       true},
      {"a start of the other process during the call",
       {"started 1 170"},
       "0 0.0 confirm u1 e1 100 150 u1-t3 KRError 20 gone",
       {},
       {},
       true},
      {"one before the call", {"started 1 50"}, "0 0.0 confirm u1 e1 100 150 u1-t3 KRError 20 gone", {}, {}, false},
      {"one that it took after", {}, "0 0.0 confirm u1 e1 100 150 u1-t3 KRError 20 gone", {taken}, {{0, 300}}, false},
      {"a refusal of the call's own request in a lost race",
       {},
       "0 0.0 confirm u1 e1 100 180 u1-t3 KRServerError 267 status",
       {taken, refused},
       {{0, 50}, {1, 150}},
       true},
      {"the same refusal of a request that came before the call",
       {},
       "0 0.0 confirm u1 e1 100 180 u1-t3 KRServerError 267 status",
       {taken, refused},
       {{0, 50}, {1, 60}},
       false},
      {"the same refusal of another transaction's request",
       {},
       "0 0.0 confirm u1 e1 100 180 u1-t5 KRServerError 267 status",
       {taken, refused},
       {{0, 50}, {1, 150}},
       false},
  };
  Scene scene{schedule::Run{}};
  for (const auto& [name, lines, error, journal, arrivals, explained] : cases) {
    Told told;
    for (const std::string& line : lines) {
      told.lines.emplace(line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1));
    }
    if (!error.empty()) {
      told.lines.emplace(std::string{report::kError}, error);
    }
    told.parse();
    EXPECT_EQ(scene.errorsAgainst(told, journal, arrivals).empty(), explained) << name;
  }
}

TEST(Replay, TwoProcessesOfTwoThreads) { replayNamedRun(Run::parse, playAndJudge, /*serial=*/false); }

TEST(Replay, OneThreadAsControl) { replayNamedRun(Run::parse, playAndJudge, /*serial=*/true); }

}  // namespace
}  // namespace krsdk::test::schedule
