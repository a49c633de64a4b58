#include "tests/provider/schedule/schedule.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <map>
#include <set>
#include <span>
#include <thread>

#include "tests/support/card/simulated_card.h"
#include "tests/support/child_process.h"
#include "tests/support/key_container.h"
#include "tests/support/schedule_replay.h"

// Two apps of two threads each do a seeded schedule of work on one container, and what is left is judged by
// invariants, each on its own line with the run. On the local disk each app is a process of its own. A simulated
// card lives in one process's memory, so there the two apps are two pairs of threads of one process. In a fork run
// one process of four threads works on the disk: one forks at drawn moments while the others sign, and each child
// signs once; a child that does not sign in time is killed, and where it waited is printed. To run the same calls
// again:
//
//     KRSDK_SCHEDULE=disk-17 build/debug/tests/provider_schedule_test --gtest_filter='Replay.*'
//
// The seed fixes each worker's calls, not how the workers interleave. `scripts/schedule` runs new seeds for as long
// as it is told.

namespace krsdk::test {
namespace {

using namespace schedule;

constexpr auto kHangLimit = std::chrono::seconds{120};
static_assert(std::string_view{kPins[0]} == card::kPin, "the card starts with the schedule's first PIN");

enum class Carrier { Disk, Card };

/// A carrier and a seed, named like "disk-17"; "fork-17" runs in one process on the local disk, one worker forking
/// while the others sign.
struct Run {
  Carrier carrier;
  std::uint64_t seed;
  bool forks = false;

  std::string name() const {
    return fmt::format("{}-{}", forks ? "fork" : carrier == Carrier::Disk ? "disk" : "card", seed);
  }

  static std::optional<Run> parse(std::string_view name) {
    for (const Run kind : {Run{Carrier::Disk, 0}, Run{Carrier::Card, 0}, Run{Carrier::Disk, 0, /*forks=*/true}}) {
      const std::string prefix = kind.name().substr(0, 5);
      if (name.starts_with(prefix) && name.size() > prefix.size()) {
        return Run{kind.carrier, std::stoull(std::string{name.substr(prefix.size())}), kind.forks};
      }
    }
    return std::nullopt;
  }
};

void PrintTo(const Run& run, std::ostream* out) { *out << run.name(); }

const Run kRuns[] = {{Carrier::Disk, 1},       {Carrier::Disk, 2},       {Carrier::Disk, 3},
                     {Carrier::Card, 1},       {Carrier::Card, 2},       {Carrier::Card, 3},
                     {Carrier::Disk, 1, true}, {Carrier::Disk, 2, true}, {Carrier::Disk, 3, true}};

/// The outcomes of every worker, and what went wrong with the processes that ran them.
struct Record {
  std::vector<Outcome> outcomes;
  std::vector<std::string> failures;
};

/// What must have come during or before a step for it to end in an error: the races of this schedule.
enum class Race {
  Deleted,            ///< A deletion that succeeded began before the step ended: the container may be gone.
  RemadeUnderIt,      ///< Besides, a creation was under way: the container may be there again, without its key yet.
  MayBeThere,         ///< No deletion is known to have left the carrier empty for the whole step.
  PinChangedUnderIt,  ///< A PIN change or a creation of another worker was under way: the PIN presented is stale.
  PinChangedBefore,   ///< One began before the step ended: wrong tries add up, and a kept login goes stale.
};

/// An error that a step may end in, with the race that explains it. Any other error fails the run.
struct Explained {
  std::uint32_t status;
  Race race;
  bool alone = false;  ///< Also where nothing else runs.
};

/// Overtaken, a step may find the container gone (and it may have been made again, without its key yet), or its PIN
/// changed since it was presented, which no window can ask for. A card blocks its PIN after three wrong ones, which the
/// step's PUK then unblocks.
constexpr Explained kUsing[] = {
    {NTE_BAD_KEYSET, Race::Deleted, /*alone=*/true}, {NTE_NO_KEY, Race::RemadeUnderIt},
    {NTE_SILENT_CONTEXT, Race::PinChangedUnderIt},   {SCARD_W_WRONG_CHV, Race::PinChangedUnderIt},
    {SCARD_W_CHV_BLOCKED, Race::PinChangedBefore},
};
// A certificate made for the key that the step met is not the new key's, where the container was made again under it.
constexpr Explained kStoring[] = {
    {NTE_BAD_KEYSET, Race::Deleted, /*alone=*/true},
    {NTE_NO_KEY, Race::RemadeUnderIt},
    {NTE_BAD_DATA, Race::RemadeUnderIt},
    {NTE_SILENT_CONTEXT, Race::PinChangedUnderIt},
    {SCARD_W_WRONG_CHV, Race::PinChangedUnderIt},
    {SCARD_W_CHV_BLOCKED, Race::PinChangedBefore},
};
constexpr Explained kCreating[] = {
    {NTE_EXISTS, Race::MayBeThere, /*alone=*/true},
    {NTE_BAD_KEYSET, Race::Deleted},
    {NTE_NO_KEY, Race::RemadeUnderIt},
    {NTE_SILENT_CONTEXT, Race::PinChangedUnderIt},
    {SCARD_W_WRONG_CHV, Race::PinChangedUnderIt},
    {SCARD_W_CHV_BLOCKED, Race::PinChangedBefore},
};
// A deletion on a card logs in with the PIN that this process last presented, which another may have changed since.
constexpr Explained kDeleting[] = {
    {NTE_BAD_KEYSET, Race::Deleted, /*alone=*/true},
    {NTE_SILENT_CONTEXT, Race::PinChangedBefore},
};

std::span<const Explained> explainedFor(Step step) {
  switch (step) {
    case Step::StoreCertificate:
      return kStoring;
    case Step::Create:
      return kCreating;
    case Step::Delete:
      return kDeleting;
    default:
      return kUsing;
  }
}

/// One invariant's verdict, printed as one line with the seed.
class Verdict {
 public:
  Verdict(std::string run, std::string invariant) : run_{std::move(run)}, invariant_{std::move(invariant)} {}
  Verdict(const Verdict&) = delete;
  Verdict& operator=(const Verdict&) = delete;
  ~Verdict() {
    std::cout << fmt::format("[{}] {}: {}", run_, invariant_, failures_.empty() ? "holds" : "BROKEN") << std::endl;
    for (const std::string& failure : failures_) {
      ADD_FAILURE() << run_ << ": " << invariant_ << ": " << failure;
    }
  }

  void fail(std::string failure) { failures_.push_back(std::move(failure)); }

 private:
  std::string run_;
  std::string invariant_;
  std::vector<std::string> failures_;
};

std::string describe(const Outcome& outcome) {
  return fmt::format("worker {} step {} ({})", outcome.worker, outcome.index, nameOf(outcome.step));
}

bool succeeded(const Outcome& outcome, Step step) { return outcome.step == step && outcome.status == ERROR_SUCCESS; }

bool overlaps(const Outcome& one, const Outcome& other) { return one.began < other.ended && other.began < one.ended; }

/// Whether `race` can have come before `step` ended, by what the other steps of the run did and when.
bool happened(const Record& record, const Outcome& step, Race race) {
  const auto any = [&](auto predicate) {
    return std::ranges::any_of(record.outcomes,
                               [&](const Outcome& other) { return &other != &step && predicate(other); });
  };
  const auto deletedBefore = [&](const Outcome& other) {
    return succeeded(other, Step::Delete) && other.began < step.ended;
  };
  const auto changesPin = [&](const Outcome& other) {
    return other.worker != step.worker && (other.step == Step::ChangePin || other.step == Step::Create);
  };
  switch (race) {
    case Race::Deleted:
      return any(deletedBefore);
    case Race::RemadeUnderIt:
      return any(deletedBefore) &&
             any([&](const Outcome& other) { return other.step == Step::Create && overlaps(other, step); });
    case Race::MayBeThere:
      return !any([&](const Outcome& deletion) {
        const bool goneBefore = succeeded(deletion, Step::Delete) && deletion.ended < step.began;
        return goneBefore && !any([&](const Outcome& other) {
                 return other.step == Step::Create && other.ended > deletion.began && other.began < step.ended;
               });
      });
    case Race::PinChangedUnderIt:
      return any([&](const Outcome& other) { return changesPin(other) && overlaps(other, step); });
    case Race::PinChangedBefore:
      return any([&](const Outcome& other) { return changesPin(other) && other.began < step.ended; });
  }
  return false;
}

/// Why `race` cannot have come, for the line of a failing run.
std::string_view absenceOf(Race race) {
  switch (race) {
    case Race::Deleted:
      return "no deletion had succeeded";
    case Race::RemadeUnderIt:
      return "no deletion and creation came under it";
    case Race::MayBeThere:
      return "a deletion had left the carrier without it, and no creation came since";
    case Race::PinChangedUnderIt:
      return "no other worker changed the PIN or made the container under it";
    case Race::PinChangedBefore:
      return "no other worker had changed the PIN or made the container";
  }
  return "?";
}

/// The latest end of a successful step of that kind; `floor` if none succeeded.
std::chrono::nanoseconds lastEnd(const Record& record, Step step, std::chrono::nanoseconds floor = {}) {
  for (const Outcome& outcome : record.outcomes) {
    if (succeeded(outcome, step)) {
      floor = std::max(floor, outcome.ended);
    }
  }
  return floor;
}

/// What a fresh context finds of the container once every worker is done.
struct Remains {
  bool present = false;
  std::uint32_t status = ERROR_SUCCESS;
  std::vector<int> openingPins;
  Bytes key;
  bool signs = false;
  std::optional<Bytes> certificate;
};

Remains inspect() {
  Remains remains;
  remains.status = acquireError(kContainer);
  remains.present = remains.status == ERROR_SUCCESS;
  if (!remains.present) {
    return remains;
  }
  for (const int pin : {0, 1}) {
    const Context context = openContainer(kContainer);
    const std::uint32_t status = presentPin(context, kPins[pin]);
    if (status == ERROR_SUCCESS) {
      remains.openingPins.push_back(pin);
      remains.key = publicKeyInfo(context);
      remains.signs = signsUnder(context, remains.key);
      Key key;
      check(CryptGetUserKey(context, AT_SIGNATURE, key.out()));
      std::uint32_t length = 0;
      if (CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &length, 0)) {
        remains.certificate =
            fetch([&](auto output, auto size) { return CryptGetKeyParam(key, KP_CERTIFICATE, output, size, 0); });
      } else if (CSP_GetLastError() != SCARD_E_NO_SUCH_CERTIFICATE) {
        remains.status = CSP_GetLastError();
      }
    } else if (status != SCARD_W_WRONG_CHV) {
      remains.status = status;
    }
  }
  return remains;
}

/// The keys that the container can have had: its first and each that a creation made; and, for each creation that made
/// its key and then could not read it back, one key that no one knows, which only steps begun after that creation can
/// meet. The key left at the end counts as met by a step that began after all of them.
struct ContainerKeys {
  ContainerKeys(const Record& record, const Bytes& initialKey, const Bytes& keyLeft) : made{initialKey} {
    std::vector<std::chrono::nanoseconds> unread;
    for (const Outcome& outcome : record.outcomes) {
      if (succeeded(outcome, Step::Create)) {
        made.push_back(outcome.key);
      }
      if (outcome.step == Step::Create && outcome.refused.starts_with("CryptExportPublicKeyInfo")) {
        unread.push_back(outcome.began);
      }
    }
    // Each key that no one made, with the moment at which a step first met it.
    std::map<Bytes, std::chrono::nanoseconds> firstMet;
    const auto meet = [&](const Bytes& key, std::chrono::nanoseconds began) {
      if (!key.empty() && std::ranges::count(made, key) == 0) {
        std::chrono::nanoseconds& first = firstMet.try_emplace(key, began).first->second;
        first = std::min(first, began);
      }
    };
    for (const Outcome& outcome : record.outcomes) {
      meet(outcome.key, outcome.began);
    }
    meet(keyLeft, std::chrono::nanoseconds::max());
    // The creations that can account for a key are those begun before it was first met, so the keys in the order in
    // which they were met take the creations in the order in which those began, each creation one key.
    std::vector<std::pair<std::chrono::nanoseconds, Bytes>> byMoment;
    for (const auto& [key, began] : firstMet) {
      byMoment.emplace_back(began, key);
    }
    std::ranges::sort(byMoment);
    std::ranges::sort(unread);
    std::size_t taken = 0;
    for (const auto& [began, key] : byMoment) {
      if (taken < unread.size() && unread[taken] < began) {
        unknown.insert(key);
        ++taken;
      }
    }
  }

  bool had(const Bytes& key) const { return std::ranges::count(made, key) > 0 || unknown.contains(key); }

  std::vector<Bytes> made;
  std::set<Bytes> unknown;
};

/// Every step in the order in which it began, with what it came to, for the log of a failing run.
void printTimeline(const Record& record) {
  std::vector<Outcome> outcomes = record.outcomes;
  std::ranges::sort(outcomes, {}, &Outcome::began);
  const auto start = outcomes.empty() ? std::chrono::nanoseconds{} : outcomes.front().began;
  for (const Outcome& outcome : outcomes) {
    std::cout << fmt::format("  {:>8} to {:>8} us  {}: {:#x} {}", (outcome.began - start).count() / 1000,
                             (outcome.ended - start).count() / 1000, describe(outcome), outcome.status, outcome.refused)
              << std::endl;
  }
}

void judgeRecord(const std::string& name, std::uint64_t seed, const Record& record, const Bytes& initialKey,
                 bool overtaking) {
  {
    Verdict verdict{name, "no process crashed, hung or let an exception out"};
    for (const std::string& failure : record.failures) {
      verdict.fail(failure);
    }
    for (const Outcome& outcome : record.outcomes) {
      if (!outcome.thrown.empty()) {
        verdict.fail(fmt::format("{} {}: {}", describe(outcome), outcome.step == Step::Fork ? "failed" : "threw",
                                 outcome.thrown));
      }
    }
  }
  {
    // A provider's own failure, such as a module function that threw, is never one of these, nor is a file that
    // the carrier could not find: it fails the run with its step, code and seed.
    Verdict verdict{name, "every step ended in success or in an error that a race of the run explains"};
    for (const Outcome& outcome : record.outcomes) {
      if (outcome.status == ERROR_SUCCESS) {
        continue;
      }
      const auto explained = std::ranges::find(explainedFor(outcome.step), outcome.status, &Explained::status);
      if (explained == explainedFor(outcome.step).end() || (!overtaking && !explained->alone)) {
        verdict.fail(fmt::format("{} of seed {} ended in {:#x} from {}, which no race of the run explains",
                                 describe(outcome), seed, outcome.status, outcome.refused));
      } else if (!happened(record, outcome, explained->race)) {
        verdict.fail(fmt::format("{} of seed {} ended in {:#x} from {}, though {}", describe(outcome), seed,
                                 outcome.status, outcome.refused, absenceOf(explained->race)));
      }
    }
  }

  const Remains remains = inspect();
  const ContainerKeys keys{record, initialKey, remains.key};
  {
    Verdict verdict{name, "every signature verifies under a key that the container has had"};
    for (const Outcome& outcome : record.outcomes) {
      if (!outcome.key.empty() && !keys.had(outcome.key)) {
        verdict.fail(fmt::format("{} met a key that no one made: {}", describe(outcome), hexString(outcome.key)));
      }
      if ((!succeeded(outcome, Step::Sign) && !succeeded(outcome, Step::Fork)) || !outcome.thrown.empty()) {
        continue;
      }
      const std::string message = messageOf(seed, outcome.worker, outcome.index);
      const auto verifiesUnder = [&](const Bytes& key) {
        return server::verifyMessage(server::Family::Gost, asText(key), message, asText(reversed(outcome.signature)));
      };
      const bool verifies = std::ranges::any_of(keys.made, verifiesUnder) ||
                            (keys.unknown.contains(outcome.key) && verifiesUnder(outcome.key));
      if (!verifies) {
        verdict.fail(fmt::format("{} gave a signature that no key of the container verifies", describe(outcome)));
      }
    }
  }

  {
    // Two creations that both succeed need a deletion that can have come between them, else the first one's key,
    // which its caller now relies on, is gone.
    Verdict verdict{name, "no creation replaces a container that another one made"};
    std::vector<const Outcome*> creations;
    for (const Outcome& outcome : record.outcomes) {
      if (succeeded(outcome, Step::Create)) {
        creations.push_back(&outcome);
      }
    }
    std::ranges::sort(creations, {}, &Outcome::ended);
    for (std::size_t index = 1; index < creations.size(); ++index) {
      const Outcome& earlier = *creations[index - 1];
      const Outcome& later = *creations[index];
      const bool deletedBetween = std::ranges::any_of(record.outcomes, [&](const Outcome& outcome) {
        return succeeded(outcome, Step::Delete) && outcome.began < later.ended && outcome.ended > earlier.began;
      });
      if (!deletedBetween) {
        verdict.fail(fmt::format("{} and {} both made it", describe(earlier), describe(later)));
      }
    }
  }

  const auto lastCreate = lastEnd(record, Step::Create);
  const auto lastDelete = lastEnd(record, Step::Delete);
  Verdict verdict{name, "the container opens with exactly one of its PINs, or is gone after a deletion"};
  if (remains.status != ERROR_SUCCESS && remains.status != NTE_BAD_KEYSET) {
    verdict.fail(fmt::format("inspecting it ended in {:#x}", remains.status));
  }
  if (!remains.present) {
    if (lastDelete == std::chrono::nanoseconds{}) {
      verdict.fail("it is gone, and no deletion succeeded");
    }
    for (const Outcome& outcome : record.outcomes) {
      if (succeeded(outcome, Step::Create) && outcome.began > lastDelete) {
        verdict.fail(fmt::format("it is gone, though {} made it after every deletion", describe(outcome)));
      }
    }
    return;
  }
  for (const Outcome& outcome : record.outcomes) {
    if (succeeded(outcome, Step::Delete) && outcome.began > lastCreate) {
      verdict.fail(fmt::format("it is there, though {} deleted it after every creation", describe(outcome)));
    }
  }
  if (remains.openingPins.size() != 1) {
    verdict.fail(fmt::format("{} of its two PINs open it", remains.openingPins.size()));
    return;
  }
  if (!keys.had(remains.key) || !remains.signs) {
    verdict.fail("it does not sign under a key that it has had");
  }
  if (remains.certificate) {
    const bool stored = std::ranges::any_of(record.outcomes, [&](const Outcome& outcome) {
      return succeeded(outcome, Step::StoreCertificate) && outcome.certificate == *remains.certificate &&
             outcome.key == remains.key;
    });
    if (!stored) {
      verdict.fail("it holds a certificate that no one stored for its key");
    }
  } else {
    for (const Outcome& outcome : record.outcomes) {
      if (succeeded(outcome, Step::StoreCertificate) && outcome.began > lastCreate) {
        verdict.fail(
            fmt::format("it holds no certificate, though {} stored one after every creation", describe(outcome)));
      }
    }
  }
}

/// Judges a run of `seed` on the container that began with `initialKey`.
void judge(const std::string& name, std::uint64_t seed, const Record& record, const Bytes& initialKey,
           bool overtaking) {
  judgeRecord(name, seed, record, initialKey, overtaking);
  if (testing::Test::HasFailure()) {
    printTimeline(record);
  }
}

/// Every worker's steps in turn, one step of each at a time, on this thread.
Record runSerially(std::uint64_t seed, Shared& shared) {
  const Watchdog watchdog{kHangLimit};
  Record record;
  std::vector<std::vector<Step>> steps;
  for (int worker = 0; worker < kWorkers; ++worker) {
    steps.push_back(stepsOf(seed, worker, shared.forks));
  }
  for (std::size_t index = 0; index < steps.front().size(); ++index) {
    for (int worker = 0; worker < kWorkers; ++worker) {
      record.outcomes.push_back(runStep(seed, worker, static_cast<int>(index), steps[worker][index], shared));
    }
  }
  return record;
}

/// Runs workers `first` to `first + count - 1`, each on a thread of its own, all starting together.
std::vector<Outcome> runThreads(std::uint64_t seed, int first, int count, Shared& shared) {
  std::vector<std::vector<Outcome>> outcomes(count);
  {
    std::latch start{count};
    std::vector<std::jthread> threads;
    for (int index = 0; index < count; ++index) {
      threads.emplace_back([&, index] {
        start.arrive_and_wait();
        outcomes[index] = runWorker(seed, first + index, shared);
      });
    }
  }
  std::vector<Outcome> all;
  for (const auto& own : outcomes) {
    all.insert(all.end(), own.begin(), own.end());
  }
  return all;
}

constexpr std::string_view kReady = "ready";
constexpr std::string_view kOutcome = "outcome ";

/// Two workers in threads, once the parent lets go of the start gate, a lock file that it holds.
const ChildRoutine workElsewhere{"schedule", [](const ChildArguments& arguments) {
                                   const std::uint64_t seed = std::stoull(arguments[0]);
                                   const Watchdog watchdog{kHangLimit};
                                   std::cout << kReady << std::endl;
                                   const FileDescriptor gate{open(arguments[2].c_str(), O_RDONLY | O_CLOEXEC)};
                                   ASSERT_TRUE(gate && flock(gate.get(), LOCK_SH) == 0);
                                   Shared shared;
                                   for (const Outcome& outcome : runThreads(seed, std::stoi(arguments[1]), 2, shared)) {
                                     std::cout << outcome.toLine() << '\n';
                                   }
                                   std::cout << std::flush;
                                 }};

/// Two processes of two workers each.
Record runInTwoProcesses(std::uint64_t seed) {
  const std::string gatePath = sandboxDirectory() / "schedule-start";
  const FileDescriptor gate{open(gatePath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)};
  EXPECT_TRUE(gate && flock(gate.get(), LOCK_EX) == 0);
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int first = 0; first < kWorkers; first += 2) {
    children.push_back(std::make_unique<ChildProcess>(
        workElsewhere, ChildArguments{std::to_string(seed), std::to_string(first), gatePath}));
  }
  Record record;
  const auto readUntil = [&](ChildProcess& child, std::string_view end) {
    while (const auto line = child.readLine()) {
      if (*line == end) {
        return;
      }
      if (line->starts_with(kOutcome)) {
        record.outcomes.push_back(Outcome::fromLine(*line));
      } else {
        std::cout << *line << std::endl;
      }
    }
  };
  for (const auto& child : children) {
    readUntil(*child, kReady);
  }
  EXPECT_EQ(flock(gate.get(), LOCK_UN), 0);
  for (std::size_t index = 0; index < children.size(); ++index) {
    readUntil(*children[index], {});
    if (const int ending = children[index]->wait(); ending != 0) {
      record.failures.push_back(ending == kHangExitCode ? fmt::format("process {} hung", index)
                                                        : fmt::format("process {} ended with {}", index, ending));
    }
  }
  return record;
}

/// The carrier of a run, with the container on it and the container's first key.
class Stage {
 public:
  explicit Stage(Carrier carrier) {
    if (carrier == Carrier::Card) {
      card_.emplace();
      EXPECT_OK(csp::support_registry_delete_section(R"(\config\KeyDevices\DUZUREV)"));
      addReader(card::kModule);
    }
    initialKey = createContainer(kContainer, kPins[0]);
  }

  Bytes initialKey;

 private:
  std::optional<card::SimulatedCard> card_;
};

void playAndJudge(const Run& run, bool serial) {
  if (run.forks) {
    KRSDK_SKIP_A_FORK_AMONG_THREADS();  // On one thread too, beside the watchdog's.
  }
  const Stage stage{run.carrier};
  Record record;
  if (serial) {
    Shared shared{.unblocksWithPuk = run.carrier == Carrier::Card, .forks = run.forks};
    record = runSerially(run.seed, shared);
  } else if (run.forks) {
    const Watchdog watchdog{kHangLimit};
    Shared shared{.forks = true};
    record.outcomes = runThreads(run.seed, 0, kWorkers, shared);
  } else if (run.carrier == Carrier::Disk) {
    record = runInTwoProcesses(run.seed);
  } else {
    const Watchdog watchdog{kHangLimit};
    Shared apps[2];
    std::vector<std::jthread> threads;
    std::vector<Outcome> outcomes[2];
    for (int app = 0; app < 2; ++app) {
      apps[app].unblocksWithPuk = true;
      threads.emplace_back([&, app] { outcomes[app] = runThreads(run.seed, 2 * app, 2, apps[app]); });
    }
    threads.clear();
    for (const auto& own : outcomes) {
      record.outcomes.insert(record.outcomes.end(), own.begin(), own.end());
    }
  }
  judge(serial ? run.name() + " on one thread" : run.name(), run.seed, record, stage.initialKey, !serial);
  if (testing::Test::HasFailure()) {
    std::cout << "To run the same calls again (they may interleave otherwise): " << kScheduleReplayVariable << "="
              << run.name() << " " << std::filesystem::read_symlink("/proc/self/exe").string()
              << " --gtest_filter='Replay." << (serial ? "OneThreadAsControl" : "TwoAppsOfTwoThreads") << "'"
              << std::endl;
  }
}

// A creation that could not read back the key it made explains one key that no one knows, and only where steps that
// began after it meet it; the key left at the end is met after every step.
TEST(ContainerKeys, AccountForOneUnknownKeyForEachCreationThatCouldNotReadItsOwn) {
  const Bytes first{1}, made{2}, x{3}, y{4};
  const auto at = [](int worker, std::int64_t began, Step step, const Bytes& key, std::string refused = "-") {
    return Outcome{.worker = worker,
                   .step = step,
                   .status = refused == "-" ? ERROR_SUCCESS : static_cast<std::uint32_t>(NTE_BAD_KEYSET),
                   .refused = std::move(refused),
                   .began = std::chrono::nanoseconds{began},
                   .ended = std::chrono::nanoseconds{began + 5},
                   .key = key};
  };
  const Outcome unread = at(1, 10, Step::Create, {}, "CryptExportPublicKeyInfo");
  const Outcome unreadLater = at(2, 15, Step::Create, {}, "CryptExportPublicKeyInfo");
  const struct {
    std::string_view name;
    std::vector<Outcome> outcomes;
    Bytes keyLeft;
    std::vector<std::pair<Bytes, bool>> had;
  } cases[] = {
      {"met after the creation", {unread, at(0, 20, Step::Sign, x)}, x, {{x, true}, {first, true}}},
      {"met before it too", {at(0, 5, Step::Sign, x), unread, at(0, 20, Step::Sign, x)}, first, {{x, false}}},
      {"a second one", {unread, at(0, 20, Step::Sign, x), at(3, 30, Step::Sign, y)}, x, {{x, true}, {y, false}}},
      {"one for each creation",
       {unread, unreadLater, at(0, 20, Step::Sign, x), at(3, 30, Step::Sign, y)},
       y,
       {{x, true}, {y, true}}},
      {"the one met after the later creation only",
       {unread, at(0, 12, Step::Sign, x), unreadLater, at(3, 30, Step::Sign, y), at(3, 40, Step::Sign, x)},
       first,
       {{x, true}, {y, true}}},
      {"left at the end", {at(0, 8, Step::Create, made), unread}, y, {{y, true}, {made, true}}},
      {"left at the end without such a creation", {at(0, 8, Step::Create, made)}, y, {{y, false}, {made, true}}},
      {"after a creation refused elsewhere",
       {at(1, 10, Step::Create, {}, "CryptGenKey"), at(0, 20, Step::Sign, x)},
       first,
       {{x, false}}},
  };
  for (const auto& [name, outcomes, keyLeft, had] : cases) {
    const ContainerKeys keys{Record{.outcomes = outcomes}, first, keyLeft};
    for (const auto& [key, expected] : had) {
      EXPECT_EQ(keys.had(key), expected) << name << ": " << hexString(key);
    }
  }
}

struct Schedule : testing::TestWithParam<Run> {};

TEST_P(Schedule, TwoAppsOfTwoThreads) { playAndJudge(GetParam(), /*serial=*/false); }

TEST_P(Schedule, OneThreadAsControl) { playAndJudge(GetParam(), /*serial=*/true); }

INSTANTIATE_TEST_SUITE_P(Seeds, Schedule, testing::ValuesIn(kRuns), [](const testing::TestParamInfo<Run>& info) {
  std::string name = info.param.name();
  std::ranges::replace(name, '-', '_');
  return name;
});

TEST(Replay, TwoAppsOfTwoThreads) { replayNamedRun(Run::parse, playAndJudge, /*serial=*/false); }

TEST(Replay, OneThreadAsControl) { replayNamedRun(Run::parse, playAndJudge, /*serial=*/true); }

}  // namespace
}  // namespace krsdk::test
