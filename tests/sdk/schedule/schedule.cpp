#include "tests/sdk/schedule/schedule.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <system_error>
#include <thread>

#include <krsdk/krsdk.h>

#include "platform/base/files.h"
#include "tests/support/file_faults.h"
#include "tests/support/sandbox.h"

namespace krsdk::test::schedule {
namespace {

constexpr int kCallsPerThread = 24;
constexpr int kThreadsPerProcess = 2;
/// One deletion in this many calls for the user who may be deleted, in the second half of a thread's calls only, so
/// that renewals come before it.
constexpr std::size_t kDeletionOdds = 20;
/// Longer than any schedule takes, even under a sanitizer.
constexpr std::chrono::seconds kPatience{150};
constexpr int kHungExitCode = 3;

/// The stream of draws of a run's kill, forks and meeting, apart from those of each thread's calls.
constexpr std::uint64_t kKillDraws = 2;
constexpr std::uint64_t kForkDraws = 3;
constexpr std::uint64_t kMeetingDraws = 4;
/// A process of a run changes the SDK's files some 150 to 350 times, though fewer where the other deletes a user early,
/// so that a kill at one of the first so many nearly always comes.
constexpr std::size_t kFileChangesDrawn = 120;
/// The forking thread forks at this many of its calls, this many children one after the other, while the other thread
/// stays in its call.
constexpr std::size_t kForkingCalls = 3;
constexpr std::size_t kChildrenAtOnce = 3;
/// Far longer than a child's few calls take in a debug build.
constexpr std::chrono::seconds kChildPatience{30};
/// Far longer than the other process can be behind, unless it hangs.
constexpr std::chrono::seconds kMeetingPatience{30};

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// Apart from the standard output, where the SDK prints too. Each line is one write to the end, whole even if the
/// process is ended right after it.
int reportDescriptor = -1;

void print(std::string_view kind, std::string_view detail) {
  const std::string line = std::string{kind} + ' ' + std::string{detail} + '\n';
  if (write(reportDescriptor, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::abort();
  }
}

/// Whether a logged request goes to the user's own paths.
bool namesUser(std::string_view request, std::string_view userID) {
  const std::string users = "/users/" + std::string{userID};
  return request.find(users + "/") != std::string_view::npos || request.find(users + "\n") != std::string_view::npos ||
         request.find("/documents/" + std::string{userID} + "/") != std::string_view::npos;
}

/// What one process knows of its own calls. The SDK logs each request on the thread that sends it, just before.
class Process final : public KRLoggerProtocol {
 public:
  explicit Process(int index) : index_{index} {}

  void debug(std::string_view message, KRLoggingCategory category) override { watch(message, category); }
  void error(std::string_view message, KRLoggingCategory category) override {
    std::string line{message};
    std::ranges::replace(line, '\n', ' ');
    print(report::kLogged, std::to_string(index_) + " " + std::to_string(steadyNow()) + " " +
                               std::string{category.description()} + ": " + line);
  }
  void sensitive(std::string_view message, KRLoggingCategory category) override { watch(message, category); }

  int index() const { return index_; }

  /// From now on this process makes no calls for the user who may be deleted, and sends nothing for it.
  void stopCalling() {
    hasDeleted_ = true;
    knowsDeleted_ = true;
  }
  /// A child of this process has deleted the user: its threads make no more calls for it, though one under way may
  /// still send, as one of another process would.
  void learnOfDeletion() { knowsDeleted_ = true; }
  bool hasDeleted() const { return hasDeleted_; }
  bool knowsDeleted() const { return knowsDeleted_; }
  std::unique_lock<std::mutex> holdForAFork() const { return std::unique_lock{mutex_}; }

  /// The index of the password that opened the user last here, as an app remembers what its user typed.
  std::size_t believedPassword(std::string_view userID) const {
    const std::scoped_lock lock{mutex_};
    const auto found = passwords_.find(std::string{userID});
    return found != passwords_.end() ? found->second : 0;
  }
  void believe(std::string_view userID, std::size_t password) {
    const std::scoped_lock lock{mutex_};
    passwords_.insert_or_assign(std::string{userID}, password);
  }

  void listed(const KRUser& user, std::int64_t begun) {
    const std::scoped_lock lock{mutex_};
    std::int64_t& last = lastListings_[{user.userID, user.uniqueID()}];
    last = std::max(last, begun);
  }
  void reportListings() const {
    const std::scoped_lock lock{mutex_};
    for (const auto& [entry, begun] : lastListings_) {
      print(report::kListed, entry.first + " " + entry.second + " " + std::to_string(begun));
    }
  }

 private:
  /// A request is logged as "Request:", its method, its URL and the rest, a line each.
  void watch(std::string_view message, KRLoggingCategory category) {
    constexpr std::string_view kRequest = "Request:\n";
    if (hasDeleted_ && category == KRLoggingCategory::network && message.starts_with(kRequest) &&
        namesUser(message, kDeletableUser) && message.find("key_deleted") == std::string_view::npos) {
      std::string methodAndURL{message.substr(
          kRequest.size(), message.find('\n', message.find('\n', kRequest.size()) + 1) - kRequest.size())};
      std::ranges::replace(methodAndURL, '\n', ' ');
      print(report::kSentAfterDeletion, methodAndURL);
    }
  }

  const int index_;
  std::atomic<bool> hasDeleted_ = false;
  std::atomic<bool> knowsDeleted_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> passwords_;
  /// For each entry of either user, by user and entry, when the last listing that held it began.
  std::map<std::pair<std::string, std::string>, std::int64_t> lastListings_;
};

/// What a thread's slot holds between its calls, and once it has made them all.
constexpr const char* kBetweenCalls = "between calls";
constexpr const char* kNothing = "nothing";

/// Ends a process whose calls have not finished in time, and says which calls they were.
class Watchdog {
 public:
  explicit Watchdog(std::size_t threads) : calls_(threads) {
    for (auto& call : calls_) {
      call = kBetweenCalls;
    }
    thread_ = std::thread{[this] {
      std::unique_lock lock{mutex_};
      if (!finished_.wait_for(lock, kPatience, [this] { return done_; })) {
        print(report::kHung, underWay());
        std::_Exit(kHungExitCode);
      }
    }};
  }
  ~Watchdog() {
    {
      const std::scoped_lock lock{mutex_};
      done_ = true;
    }
    finished_.notify_one();
    thread_.join();
  }
  void calling(std::size_t thread, const char* call) {
    calls_.at(thread) = call;
    calls_.at(thread).notify_all();
  }
  /// Waits until the thread is in a call, or has made them all; gives whether it is in one.
  bool awaitACall(std::size_t thread) {
    calls_.at(thread).wait(kBetweenCalls);
    return calls_.at(thread).load() != kNothing;
  }
  /// The calls under way, as `kHung` and `kKilled` show them.
  std::string underWay() const {
    std::string under;
    for (const auto& call : calls_) {
      under += std::string{call.load()} + " ";
    }
    return under;
  }

 private:
  std::vector<std::atomic<const char*>> calls_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread thread_;
};

bool isOneOfTheSDKsErrors(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const KRError&) {
  } catch (const KRServerError&) {
  } catch (const FileError&) {
  } catch (const URLError&) {
  } catch (const DecodingError&) {
  } catch (const EncodingError&) {
  } catch (const CommonCryptoError&) {
  } catch (const GostCSPError&) {
  } catch (const CancellationError&) {
  } catch (...) {
    return false;
  }
  return true;
}

/// Its type, its code or "-", and its text.
std::string describe(const std::exception_ptr& error) {
  const auto text = [](const std::exception& thrown) {
    std::string what = thrown.what();
    std::ranges::replace(what, '\n', ' ');
    return what;
  };
  try {
    std::rethrow_exception(error);
  } catch (const KRError& thrown) {
    return "KRError " + std::to_string(thrown.code()) + " " + text(thrown);
  } catch (const KRServerError& thrown) {
    return "KRServerError " + std::to_string(thrown.errorCode()) + " " + thrown.errorMessage();
  } catch (const FileError& thrown) {
    return "FileError " + std::to_string(thrown.rawValue()) + " " + text(thrown);
  } catch (const GostCSPError& thrown) {
    return "GostCSPError " + std::to_string(thrown.code()) + " " + text(thrown);
  } catch (const URLError& thrown) {
    return "URLError - " + text(thrown);
  } catch (const DecodingError& thrown) {
    return "DecodingError - " + text(thrown);
  } catch (const EncodingError& thrown) {
    return "EncodingError - " + text(thrown);
  } catch (const CommonCryptoError& thrown) {
    return "CommonCryptoError - " + text(thrown);
  } catch (const CancellationError& thrown) {
    return "CancellationError - " + text(thrown);
  } catch (const std::exception& thrown) {
    return "foreign - " + text(thrown);
  } catch (...) {
    return "foreign - something that is no exception";
  }
}

/// Kills this process at a request of the run's kill, as the system ends an app: at once, whatever its threads do.
class KillingSession final : public URLSession {
 public:
  KillingSession(std::shared_ptr<URLSession> carrier, const Kill& kill, const Watchdog& watchdog)
      : carrier_{std::move(carrier)}, kill_{kill}, watchdog_{watchdog} {}

  /// Counts and kills only while armed, so that a serial run is killed within the victim's calls.
  void arm(bool armed) { armed_ = armed; }

  HTTPURLResponse perform(const URLRequest& request, const BodySink& sink, std::stop_token cancellation) override {
    const bool strikes =
        armed_ && request.url.find(kill_.route) != std::string::npos && seen_.fetch_add(1) == kill_.count;
    if (strikes && kill_.at == Kill::At::Request) {
      die();
    }
    HTTPURLResponse response = carrier_->perform(request, sink, cancellation);
    if (strikes) {
      die();
    }
    return response;
  }

 private:
  [[noreturn]] void die() const {
    print(report::kKilled, kill_.describe() + ", with these under way: " + watchdog_.underWay());
    std::raise(SIGKILL);
    std::abort();
  }

  const std::shared_ptr<URLSession> carrier_;
  const Kill kill_;
  const Watchdog& watchdog_;
  std::atomic<bool> armed_ = false;
  std::atomic<std::size_t> seen_ = 0;
};

/// Which thread of a process deletes the user at the meeting of a run that deletes it at once, and at which call.
struct Meeting {
  int thread = 0;
  int call = 0;

  Meeting(const Run& run, int process) {
    std::seed_seq seed{run.seed, kMeetingDraws, static_cast<std::uint64_t>(process)};
    std::mt19937_64 draws{seed};
    thread = static_cast<int>(draws() % kThreadsPerProcess);
    // Neither first nor last, so that calls come before and after.
    call = static_cast<int>(kCallsPerThread / 4 + draws() % (kCallsPerThread / 2));
  }
};

/// Where the two processes meet, in a file of the sandbox that both map, so that what each does next comes at one
/// moment with the other. A process that the other keeps waiting too long goes on alone.
class Rendezvous {
 public:
  Rendezvous() {
    const FileDescriptor file{
        open((sandboxDirectory() / "schedule.meeting").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    // Of the same size already if the other process has come first, and then left as it is.
    if (!file || ftruncate(file.get(), sizeof(std::uint32_t)) != 0) {
      throw std::system_error{errno, std::generic_category(), "meeting"};
    }
    void* mapped = mmap(nullptr, sizeof(std::uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (mapped == MAP_FAILED) {
      throw std::system_error{errno, std::generic_category(), "mmap"};
    }
    arrived_ = static_cast<std::uint32_t*>(mapped);
  }
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;
  ~Rendezvous() { munmap(arrived_, sizeof(*arrived_)); }

  /// Returns once both processes have come, or the patience is out.
  void meet() {
    constexpr std::uint32_t kBoth = 2;
    std::atomic_ref<std::uint32_t> arrived{*arrived_};
    if (arrived.fetch_add(1) + 1 >= kBoth) {
      syscall(SYS_futex, arrived_, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kMeetingPatience;
    for (std::uint32_t seen = arrived.load(); seen < kBoth; seen = arrived.load()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return;
      }
      const timespec timeout{.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000),
                             .tv_nsec = static_cast<long>(left.count() % 1'000'000'000)};
      // Shared between processes, so not private; it returns at once if the other has come meanwhile.
      syscall(SYS_futex, arrived_, FUTEX_WAIT, seen, &timeout, nullptr, 0);
    }
  }

 private:
  std::uint32_t* arrived_ = nullptr;
};

/// Which thread forks, and at which of its calls.
struct Forks {
  int process = 0;
  int thread = 0;
  std::vector<int> calls;

  explicit Forks(const Run& run) {
    std::seed_seq seed{run.seed, kForkDraws};
    std::mt19937_64 draws{seed};
    process = static_cast<int>(draws() % 2);
    thread = static_cast<int>(draws() % 2);
    std::vector<int> all(kCallsPerThread);
    std::iota(all.begin(), all.end(), 0);
    std::ranges::shuffle(all, draws);
    calls.assign(all.begin(), all.begin() + kForkingCalls);
    std::ranges::sort(calls);
  }
};

/// Where a forked child is, in memory that it shares with its parent. The texts are at the same addresses in both.
class ChildStep {
 public:
  ChildStep()
      : step_{static_cast<std::atomic<const char*>*>(mmap(nullptr, sizeof(std::atomic<const char*>),
                                                          PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))} {
    if (step_ == MAP_FAILED) {
      throw std::system_error{errno, std::generic_category(), "mmap"};
    }
    std::construct_at(step_, "fork");
  }
  ChildStep(const ChildStep&) = delete;
  ChildStep& operator=(const ChildStep&) = delete;
  ~ChildStep() { munmap(step_, sizeof(*step_)); }

  std::atomic<const char*>& operator*() const { return *step_; }

 private:
  std::atomic<const char*>* step_;
};

/// The innermost functions on the stacks of a process's threads, as gdb finds them; or where the kernel has it wait, if
/// gdb cannot tell.
std::string stacksOf(pid_t process) {
  constexpr std::size_t kFramesShown = 12;
  const std::string command =
      "gdb -p " + std::to_string(process) + " -batch -nx -ex 'thread apply all bt' 2>/dev/null </dev/null";
  std::string stacks;
  std::size_t frames = 0;
  if (FILE* gdb = popen(command.c_str(), "r")) {
    std::array<char, 4096> line{};
    while (std::fgets(line.data(), line.size(), gdb) != nullptr) {
      std::string_view frame{line.data()};
      if (frame.starts_with("Thread ")) {
        stacks += " | a thread:";
        frames = 0;
      } else if (frame.starts_with('#') && frames++ < kFramesShown) {
        const std::size_t in = frame.find(" in ");
        frame.remove_prefix(in != std::string_view::npos ? in + 4 : std::min(frame.find("  ") + 2, frame.size()));
        stacks += " " + std::string{frame.substr(0, frame.find_first_of(" (<"))};
      }
    }
    pclose(gdb);
  }
  if (stacks.empty()) {
    std::ifstream wchan{"/proc/" + std::to_string(process) + "/wchan"};
    std::getline(wchan, stacks);
    stacks = " waits in the kernel at " + stacks;
  }
  return stacks;
}

/// One thread's calls.
class Caller {
 public:
  /// `self` is the process that the schedule describes, `real` the one that makes the calls: they differ in the serial
  /// control only. `other` is the slot of the other thread of the process, if one runs beside. `rendezvous` is where
  /// the processes meet in a run that deletes at once, but for the serial control.
  Caller(const Run& run, int process, int thread, Process& self, Process& real, Watchdog& watchdog, std::size_t slot,
         std::optional<std::size_t> other = std::nullopt, Rendezvous* rendezvous = nullptr)
      : self_{self}, real_{real}, watchdog_{watchdog}, slot_{slot}, other_{other}, rendezvous_{rendezvous} {
    std::seed_seq seed{run.seed, static_cast<std::uint64_t>(process), static_cast<std::uint64_t>(thread)};
    schedule_.seed(seed);
    name_ = std::to_string(process) + "." + std::to_string(thread);
    if (const Forks forks{run}; run.variant() == Variant::Fork && forks.process == process && forks.thread == thread) {
      forkingCalls_ = forks.calls;
    }
    if (const Kill kill = run.kill(); run.variant() == Variant::Kill && kill.victim == process) {
      favoured_ = callSending(kill);
    }
    if (run.deletesAtOnce()) {
      deletesAlone_ = false;
      if (const Meeting meeting{run, process}; meeting.thread == thread) {
        meetsAt_ = meeting.call;
      }
    }
  }

  void run() {
    for (int at = 0; at < kCallsPerThread; ++at) {
      if (std::ranges::find(forkingCalls_, at) != forkingCalls_.end()) {
        forkChildren(/*lastDeletes=*/at == forkingCalls_.back());
      }
      // The same number of draws for each call, so that what the other threads do changes its details only.
      const bool forDeletable = drawn(2) == 0 && !self_.knowsDeleted();
      const bool deletes = drawn(kDeletionOdds) == 0;
      const Choice& choice = pick();
      details_.seed(schedule_());

      if (meetsAt_ == at) {
        deleteAtOnce();
        continue;
      }
      if (forDeletable && deletes && deletesAlone_ && at >= kCallsPerThread / 2) {
        // As the person sees it now, or through the value that this thread read first, which renewals may have
        // replaced since, as an app deletes the user that a screen has shown since it opened.
        if (const auto user = shown(kDeletableUser)) {
          attempt("deleteUser", *user, [&] { remove(*user); });
        }
        continue;
      }
      // An app calls only for a user that it has seen.
      if (const auto user = current(forDeletable ? kDeletableUser : kKeptUser)) {
        attempt(choice.name, *user, [&] { (this->*choice.call)(*user); });
      }
    }
    watchdog_.calling(slot_, kNothing);
  }

 private:
  using Call = void (Caller::*)(const KRUser&);
  struct Choice {
    const char* name;
    Call call;
    std::size_t weight;
  };
  /// What a thread may call, and how often.
  static std::span<const Choice> choices();

  /// For the calls themselves.
  std::size_t drawn(std::size_t bound) { return std::uniform_int_distribution<std::size_t>{0, bound - 1}(schedule_); }
  /// For what a call picks from what it finds.
  std::size_t below(std::size_t bound) { return std::uniform_int_distribution<std::size_t>{0, bound - 1}(details_); }
  bool chance(std::size_t odds) { return below(odds) == 0; }

  /// The call that sends what `kill` waits for, if one call does: the victim of a kill makes it more often, so that
  /// the kill comes in most runs.
  static std::string_view callSending(const Kill& kill) {
    if (kill.at == Kill::At::FileChange) {
      return {};
    }
    return kill.route.starts_with("/key/renew/")         ? "renew"
           : kill.route.starts_with("/key/credentials/") ? "changePassword"
           : kill.route == "/confirm"                    ? "confirm"
                                                         : "";
  }
  std::size_t weightOf(const Choice& choice) const {
    constexpr std::size_t kFavour = 3;
    return choice.name == favoured_ ? kFavour * choice.weight : choice.weight;
  }

  const Choice& pick() {
    std::size_t total = 0;
    for (const Choice& choice : choices()) {
      total += weightOf(choice);
    }
    std::size_t left = drawn(total);
    for (const Choice& choice : choices()) {
      if (left < weightOf(choice)) {
        return choice;
      }
      left -= weightOf(choice);
    }
    return choices().front();
  }

  /// The user as listed now, mostly; now and then, one time in `keptOdds`, the value that this thread read before, as
  /// an app may keep one.
  std::optional<KRUser> current(std::string_view userID, std::size_t keptOdds = 4) {
    const auto kept = known_.find(std::string{userID});
    if (kept != known_.end() && chance(keptOdds)) {
      return kept->second;
    }
    return listed(userID);
  }

  /// The value that this thread read first, two times in three, else the user as listed now.
  std::optional<KRUser> shown(std::string_view userID) {
    const auto first = first_.find(std::string{userID});
    if (first != first_.end() && !chance(3)) {
      return first->second;
    }
    return listed(userID);
  }

  /// The user as listed now, or else the value read before, if any.
  std::optional<KRUser> listed(std::string_view userID) {
    const std::int64_t begun = steadyNow();
    for (const KRUser& user : KRUsersManager::users()) {
      real_.listed(user, begun);
      if (user.userID == userID) {
        known_.insert_or_assign(user.userID, user);
        first_.try_emplace(user.userID, user);
      }
    }
    const auto found = known_.find(std::string{userID});
    return found != known_.end() ? std::optional{found->second} : std::nullopt;
  }

  /// Deletes the user who may be deleted at the moment the other process deletes it too, as listed then: the other
  /// thread may have renewed it while this one waited. The one thread of the serial control has nobody to wait for.
  void deleteAtOnce() {
    if (rendezvous_ != nullptr) {
      calling("meeting");
      rendezvous_->meet();
      calling(kBetweenCalls);
    }
    const auto user = listed(kDeletableUser);
    if (user && !self_.knowsDeleted()) {
      attempt("deleteUser", *user, [&] { remove(*user); });
    }
  }

  /// What the call under way is, for the errors that it meets.
  struct Attempt {
    const char* name;
    std::string userID;
    std::string entry;
    std::int64_t begun;
    /// Whether it submitted the password itself.
    bool submitted = false;
    /// The transaction that a call for one alone is about, if it has come so far.
    std::string transaction = "-";
  };

  template <typename Work>
  void attempt(const char* name, const KRUser& user, Work work) {
    calling(name);
    attempt_ = Attempt{.name = name, .userID = user.userID, .entry = user.uniqueID(), .begun = steadyNow()};
    print(report::kBegun, std::to_string(real_.index()) + " " + name_ + " " + name + " " + attempt_.userID + " " +
                              attempt_.entry + " " + std::to_string(attempt_.begun));
    const Result<void> outcome = Result<void>::of(work);
    if (!outcome.ok()) {
      met(outcome.error());
      if (!isOneOfTheSDKsErrors(outcome.error())) {
        print(report::kForeign, name_ + " " + name + ": " + describe(outcome.error()));
      }
    }
    print(report::kCall, std::to_string(real_.index()) + " " + name_ + " " + name + " " + attempt_.userID + " " +
                             attempt_.entry + " " + std::to_string(attempt_.begun) + " " + std::to_string(steadyNow()) +
                             " " + (attempt_.submitted ? "1 " : "0 ") +
                             (outcome.ok() ? "ok" : describe(outcome.error())));
    calling(kBetweenCalls);
  }

  /// A forked child has the watchdog's memory but not its thread, and tells its parent through its step instead.
  void calling(const char* name) {
    if (childStep_ != nullptr) {
      *childStep_ = name;
    } else {
      watchdog_.calling(slot_, name);
    }
  }

  /// Forks one child after the other, each while the other thread is in a call if it has one left to make.
  void forkChildren(bool lastDeletes) {
    watchdog_.calling(slot_, "fork");
    for (std::size_t child = 0; child < kChildrenAtOnce; ++child) {
      if (other_) {
        watchdog_.awaitACall(*other_);
      }
      forkChild(lastDeletes && child + 1 == kChildrenAtOnce);
    }
    watchdog_.calling(slot_, kBetweenCalls);
  }

  void forkChild(bool deletes) {
    const std::string child = name_ + ".f" + std::to_string(forked_++);
    const ChildStep step;
    pid_t process = 0;
    {
      // Held across the fork, so that the child finds what the process believes whole, and its lock free.
      const auto held = real_.holdForAFork();
      process = fork();
    }
    if (process < 0) {
      throw std::system_error{errno, std::generic_category(), "fork"};
    }
    if (process == 0) {
      beChild(child, deletes, *step);
    }
    const FileDescriptor ends{static_cast<int>(syscall(SYS_pidfd_open, process, 0))};
    pollfd ending{.fd = ends.get(), .events = POLLIN, .revents = 0};
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(kChildPatience).count();
    if (TEMP_FAILURE_RETRY(poll(&ending, 1, static_cast<int>(patience))) != 1) {
      print(report::kHung, child + " waits in " + (*step).load() + ":" + stacksOf(process));
      ::kill(process, SIGKILL);
    }
    int status = 0;
    TEMP_FAILURE_RETRY(waitpid(process, &status, 0));
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    print(report::kForked, child + " " + std::to_string(code));
    if (deletes && code == 0) {
      self_.learnOfDeletion();
    }
  }

  /// Lists, confirms, and deletes the user who may be deleted if `deletes`, as an extension that the app started does.
  [[noreturn]] void beChild(std::string name, bool deletes, std::atomic<const char*>& step) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    name_ = std::move(name);
    childStep_ = &step;
    // Not through `listed`, whose record of the listings another thread of the parent may have held at the fork.
    calling("users");
    std::optional<KRUser> deletable;
    std::optional<KRUser> kept;
    for (const KRUser& user : KRUsersManager::users()) {
      (user.userID == kDeletableUser ? deletable : kept) = user;
    }
    const KRUser user = deletable ? *deletable : kept.value_or(KRUser{.userID = std::string{kKeptUser}});
    attempt("confirm", user, [&] { confirm(user); });
    if (deletes && deletable) {
      attempt("deleteUser", *deletable, [&] { remove(*deletable); });
    }
    calling("waitForBackgroundWork");
    waitForBackgroundWork();
    std::_Exit(EXIT_SUCCESS);
  }

  /// Each error that the call meets, whether it ends the call or the call goes on.
  void met(const std::exception_ptr& error, std::optional<std::string_view> transactionID = std::nullopt) {
    print(report::kError, std::to_string(real_.index()) + " " + name_ + " " + attempt_.name + " " + attempt_.userID +
                              " " + attempt_.entry + " " + std::to_string(attempt_.begun) + " " +
                              std::to_string(steadyNow()) + " " +
                              std::string{transactionID.value_or(attempt_.transaction)} + " " + describe(error));
  }

  /// The index of the password that opens the user now: the one that opened it here last, tried first, then the other.
  /// Throws what the last try threw if neither does.
  std::size_t submitWhicheverOpens(const KRUser& user) {
    attempt_.submitted = true;
    const std::size_t first = real_.believedPassword(user.userID);
    std::exception_ptr failure;
    for (const std::size_t index : {first, 1 - first}) {
      const Result<void> submitted = KRUsersManager::submit(kPasswords[index], user).result();
      if (submitted.ok()) {
        real_.believe(user.userID, index);
        return index;
      }
      if (!isOneOfTheSDKsErrors(submitted.error())) {
        std::rethrow_exception(submitted.error());
      }
      failure = submitted.error();
      if (index == first) {
        met(failure);
      }
    }
    std::rethrow_exception(failure);
  }

  /// Mostly the password is submitted first, as an app asks for it before it signs.
  void mostlySubmit(const KRUser& user) {
    if (!chance(4)) {
      submitWhicheverOpens(user);
    }
  }

  /// One to three of the pending transactions, with their documents.
  std::vector<KRTransaction> someOf(const std::vector<std::string>& ids, const KRUser& user) {
    std::vector<KRTransaction> chosen;
    const std::size_t count = ids.empty() ? 0 : 1 + below(3);
    for (std::size_t at = 0; at < count; ++at) {
      const std::string& id = ids.at(below(ids.size()));
      const auto same = [&](const KRTransaction& transaction) { return transaction.transactionID == id; };
      if (std::none_of(chosen.begin(), chosen.end(), same)) {
        chosen.push_back(withDocument(KRTransactionsManager::getTransaction(id, user).get(), user));
      }
    }
    return chosen;
  }

  KRTransaction withDocument(const KRTransaction& transaction, const KRUser& user) {
    if (!transaction.hasBinaryData()) {
      return transaction;
    }
    const KRTransaction fetched = KRTransactionsManager::getTransactionBinaryData(transaction, user).get();
    // Another thread may have answered it meanwhile, which removes the document.
    if (const auto content = fetched.downloadedBinaryData();
        content && std::string(content->begin(), content->end()) != documentOf(transaction.transactionID)) {
      print(report::kWrongDocument, transaction.transactionID);
    }
    return fetched;
  }

  void reportDone(const std::vector<KRResult>& results, std::string_view answer) {
    for (const KRResult& result : results) {
      if (result.result.ok()) {
        print(report::kAnswered, result.transaction.transactionID + " " + std::string{answer});
      } else {
        met(result.result.error(), result.transaction.transactionID);
      }
    }
  }

  void rename(const KRUser& user) {
    KRUsersManager::store(user, "Name " + name_ + "." + std::to_string(below(100)), std::nullopt).get();
  }

  void changePassword(const KRUser& user) {
    const std::size_t opening = submitWhicheverOpens(user);
    KRUsersManager::store(user, std::nullopt, kPasswords[1 - opening]).get();
    real_.believe(user.userID, 1 - opening);
  }

  void submit(const KRUser& user) { submitWhicheverOpens(user); }

  void confirm(const KRUser& user) {
    mostlySubmit(user);
    const std::vector<KRTransaction> chosen = someOf(KRTransactionsManager::getTransactionsList(user).get(), user);
    reportDone(KRTransactionsManager::sign(chosen, user, std::nullopt, std::nullopt).get(), "confirm");
  }

  void decline(const KRUser& user) {
    mostlySubmit(user);
    const std::vector<KRTransaction> chosen = someOf(KRTransactionsManager::getTransactionsList(user).get(), user);
    reportDone(KRTransactionsManager::decline(chosen, user).get(), "decline");
  }

  void renew(const KRUser& user) {
    mostlySubmit(user);
    const KRUser renewed = KRUsersManager::renew(user).get();
    print(report::kRenewed,
          user.uniqueID() + " " + renewed.uniqueID() + " " + std::to_string(steadyNow()) + " " + name_);
  }

  void autosign(const KRUser& user) {
    KRAutoSigner::registerToAutosign(user).get();
    const std::vector<std::string> ids = KRAutoSigner::getAutosignTransactionsList(user).get();
    if (ids.empty()) {
      return;
    }
    const std::string& id = ids.at(below(ids.size()));
    attempt_.transaction = id;
    const KRTransaction transaction = withDocument(KRTransactionsManager::getTransaction(id, user).get(), user);
    KRAutoSigner::autosign(transaction, user, KRScoringParameters{"stand-in", Json::Object{}}).get();
    print(report::kAnswered, id + " autosign");
  }

  void fetchDocument(const KRUser& user) {
    const std::vector<std::string> ids = KRTransactionsManager::getTransactionsList(user).get();
    if (!ids.empty()) {
      withDocument(KRTransactionsManager::getTransaction(ids.at(below(ids.size())), user).get(), user);
    }
  }

  /// Then waits for what the deletion left to go out in the background, so that a deletion that ended before a kill
  /// has reported the person, if its report was the one due.
  void remove(const KRUser& user) {
    const std::int64_t begun = steadyNow();
    const Result<void> removed = Result<void>::of([&] { KRUsersManager::deleteUser(user); });
    const std::int64_t returned = steadyNow();
    self_.stopCalling();
    real_.stopCalling();
    waitForBackgroundWork();
    removed.get();
    print(report::kDeleted,
          user.uniqueID() + " " + std::to_string(begun) + " " + std::to_string(returned) + " " + name_);
  }

  Process& self_;
  Process& real_;
  Watchdog& watchdog_;
  std::size_t slot_;
  std::optional<std::size_t> other_;
  Rendezvous* rendezvous_;
  /// In a run that deletes at once, the user is deleted at the meeting only.
  bool deletesAlone_ = true;
  std::optional<int> meetsAt_;
  std::vector<int> forkingCalls_;
  std::size_t forked_ = 0;
  std::atomic<const char*>* childStep_ = nullptr;
  std::string name_;
  std::mt19937_64 schedule_;
  std::mt19937_64 details_;
  std::map<std::string, KRUser> known_;
  std::map<std::string, KRUser> first_;
  /// The name of the call that this thread makes more often.
  std::string_view favoured_;
  Attempt attempt_{};
};

std::span<const Caller::Choice> Caller::choices() {
  static constexpr Choice kChoices[] = {
      {"rename", &Caller::rename, 2},     {"changePassword", &Caller::changePassword, 2},
      {"submit", &Caller::submit, 2},     {"confirm", &Caller::confirm, 3},
      {"decline", &Caller::decline, 2},   {"renew", &Caller::renew, 1},
      {"autosign", &Caller::autosign, 2}, {"fetchDocument", &Caller::fetchDocument, 2},
  };
  return kChoices;
}

}  // namespace

std::string Kill::describe() const {
  if (at == At::FileChange) {
    return "the change " + std::to_string(count + 1) + " of the SDK's files";
  }
  return std::string{at == At::Request ? "the request " : "the answer to the request "} + std::to_string(count + 1) +
         " to " + std::string{route};
}

Kill Run::kill() const {
  std::seed_seq seeded{seed, kKillDraws};
  std::mt19937_64 draws{seeded};
  const auto below = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>{0, bound - 1}(draws); };
  // Mostly within what changes a person's keys or password or removes it, as the request leaves or once the server has
  // acted on it: a renewal's steps, twice as often the one that registers the new key, a password's, a deletion's
  // report; now and then an answer to a transaction.
  static constexpr std::string_view kRoutes[] = {"/key/renew/response",
                                                 "/key/renew/register",
                                                 "/key/renew/register",
                                                 "/key/credentials/get_salt",
                                                 "/key/credentials/set",
                                                 "/events",
                                                 "/confirm"};
  Kill kill{.victim = static_cast<int>(below(2))};
  switch (below(4)) {
    case 0:
      kill.at = Kill::At::FileChange;
      kill.count = below(kFileChangesDrawn);
      return kill;
    case 1:
      kill.at = Kill::At::Request;
      break;
    default:
      kill.at = Kill::At::Answer;
  }
  kill.route = kRoutes[below(std::size(kRoutes))];
  // Mostly the first, which nearly every run makes.
  kill.count = below(3) / 2;
  return kill;
}

std::string Run::name() const {
  return std::string{family == server::Family::Gost ? "gost" : "ecdsa"} + (deletableOnline ? "-online-" : "-offline-") +
         std::to_string(seed);
}

Run Run::parse(std::string_view name) {
  const std::size_t family = name.find('-');
  const std::size_t credentials = name.find('-', family + 1);
  return {.family = name.substr(0, family) == "gost" ? server::Family::Gost : server::Family::Ecdsa,
          .deletableOnline = name.substr(family + 1, credentials - family - 1) == "online",
          .seed = std::stoull(std::string{name.substr(credentials + 1)})};
}

std::filesystem::path reportOf(int process) {
  return sandboxDirectory() / ("schedule-" + std::to_string(process) + ".report");
}

void runProcess(const Run& run, int process, bool serial) {
  reportDescriptor = open(reportOf(process).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (reportDescriptor < 0) {
    throw std::system_error{errno, std::generic_category(), "open"};
  }
  const auto self = std::make_shared<Process>(process);
  KRSDK::setLogger(self);
  KRSDK::setTimeServer("");
  KRSDK::initialize();
  print(report::kStarted, std::to_string(process) + " " + std::to_string(steadyNow()));
  {
    Watchdog watchdog{serial ? 1U : std::size_t{kThreadsPerProcess}};
    const Kill kill = run.kill();
    const auto killing = std::make_shared<KillingSession>(KRSDK::urlSession(), kill, watchdog);
    KRSDK::setURLSession(killing);
    std::optional<FileFaults> killingAtAFileChange;
    // While the calls of the process that the schedule describes are made.
    const auto armFor = [&](int described) {
      const bool victim = run.variant() == Variant::Kill && described == kill.victim;
      killing->arm(victim && kill.at != Kill::At::FileChange);
      killingAtAFileChange.reset();
      if (victim && kill.at == Kill::At::FileChange) {
        killingAtAFileChange.emplace(Fault::Kill, kill.count, FileCalls::Visible, sandboxDirectory() / "data");
      }
    };
    if (serial) {
      // One process state for each of the two that the schedule describes, so that a deletion in the first stops the
      // first one's calls only. The one process that makes them all sends nothing for the user once it has deleted it.
      // After a kill, another process makes the rest.
      std::array<Process, 2> processes{Process{0}, Process{1}};
      for (int described = process; described < 2; ++described) {
        armFor(described);
        for (int thread = 0; thread < kThreadsPerProcess; ++thread) {
          Caller{run, described, thread, processes[described], *self, watchdog, 0}.run();
        }
      }
    } else {
      armFor(process);
      std::optional<Rendezvous> rendezvous;
      if (run.deletesAtOnce()) {
        rendezvous.emplace();
      }
      std::vector<std::jthread> threads;
      for (int thread = 0; thread < kThreadsPerProcess; ++thread) {
        threads.emplace_back([&, thread] {
          Caller{run,
                 process,
                 thread,
                 *self,
                 *self,
                 watchdog,
                 static_cast<std::size_t>(thread),
                 static_cast<std::size_t>(1 - thread),
                 rendezvous ? &*rendezvous : nullptr}
              .run();
        });
      }
    }
    watchdog.calling(0, "waitForBackgroundWork");
    waitForBackgroundWork();
    armFor(-1);
  }
  self->reportListings();
}

void runChecks(const Run& run, bool killed) {
  reportDescriptor =
      open(reportOf(kCheckingProcess).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (reportDescriptor < 0) {
    throw std::system_error{errno, std::generic_category(), "open"};
  }
  KRSDK::setTimeServer("");
  KRSDK::initialize();
  const auto entriesOf = [](std::string_view userID) {
    std::vector<KRUser> entries;
    std::ranges::copy_if(KRUsersManager::users(), std::back_inserter(entries),
                         [&](const KRUser& user) { return user.userID == userID; });
    return entries;
  };
  for (const std::string_view userID : {kKeptUser, kDeletableUser}) {
    // Where a renewal that a kill cut short left the person in two entries, in half of the runs the person deletes one
    // of them first, as an app that lists both may let it; the deletion removes both.
    if (const std::vector<KRUser> listed = entriesOf(userID);
        killed && userID == kDeletableUser && listed.size() > 1 && run.seed / 3 % 2 == 0) {
      const KRUser& chosen = listed.at(run.seed / 6 % listed.size());
      const std::int64_t begun = steadyNow();
      KRUsersManager::deleteUser(chosen);
      print(report::kDeleted, chosen.uniqueID() + " " + std::to_string(begun) + " " + std::to_string(steadyNow()) +
                                  " " + std::to_string(kCheckingProcess) + ".0");
    }
    // The first use of each entry after a kill: the SDK settles what a call cut short has left.
    for (const KRUser& entry : entriesOf(userID)) {
      for (const std::string_view password : kPasswords) {
        entry.reset();
        static_cast<void>(KRUsersManager::submit(password, entry).result());
      }
    }
    const std::vector<KRUser> entries = entriesOf(userID);
    for (const KRUser& entry : entries) {
      print(report::kEntry, std::string{userID} + " " + entry.uniqueID() + " " + entry.publicKey.value_or("-") + " " +
                                (entry.keyIndex ? std::to_string(*entry.keyIndex) : "-"));
    }
    if (entries.size() != 1) {
      continue;
    }
    const KRUser& user = entries.front();
    std::optional<std::size_t> opening;
    for (std::size_t index = 0; index < std::size(kPasswords); ++index) {
      user.reset();
      if (KRUsersManager::submit(kPasswords[index], user).result().ok()) {
        print(report::kOpens, std::string{userID} + " " + std::to_string(index));
        opening = index;
      }
    }
    if (!opening) {
      continue;
    }
    KRUsersManager::submit(kPasswords[*opening], user).get();
    std::vector<KRTransaction> waiting;
    for (const std::string& id : KRTransactionsManager::getTransactionsList(user).get()) {
      KRTransaction transaction = KRTransactionsManager::getTransaction(id, user).get();
      if (transaction.hasBinaryData()) {
        transaction = KRTransactionsManager::getTransactionBinaryData(transaction, user).get();
      }
      waiting.push_back(transaction);
    }
    for (const KRResult& result : KRTransactionsManager::sign(waiting, user, std::nullopt, std::nullopt).get()) {
      print(report::kConfirmed, std::string{userID} + " " + result.transaction.transactionID + " " +
                                    (result.result.ok() ? "confirmed" : describe(result.result.error())));
    }
  }
  waitForBackgroundWork();
}

}  // namespace krsdk::test::schedule
