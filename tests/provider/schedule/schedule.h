#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <krsdk/bytes.h>

// A seeded schedule of the work that apps do on one key container through the CryptoAPI: sign, change the PIN,
// store a certificate, create and delete; or, as a host that forks does, fork while other threads sign, the child
// signing once. The seed fixes each worker's calls; how the workers interleave is up to the machine, so a replay
// repeats the calls, not necessarily the race.

namespace krsdk::test::schedule {

inline constexpr const char* kContainer = "schedule";
inline constexpr const char* kPins[] = {"123456", "654321"};  // The first is a new simulated card's own.
inline constexpr int kWorkers = 4;

/// `Fork` forks the process, and the child signs once and exits.
enum class Step { Sign, ChangePin, StoreCertificate, Create, Delete, Fork };

std::string_view nameOf(Step step);
/// Worker `worker`'s steps under `seed`. Where the schedule `forks`, the first worker forks at each step and the others
/// only sign.
std::vector<Step> stepsOf(std::uint64_t seed, int worker, bool forks = false);
/// What worker `worker` signs at its step `index`.
std::string messageOf(std::uint64_t seed, int worker, int index);

/// What one step came to.
struct Outcome {
  int worker = 0;
  int index = 0;
  Step step = Step::Sign;
  std::uint32_t status = 0;   ///< The first refusal, or 0.
  std::string refused = "-";  ///< The call or parameter that refused.
  /// On the steady clock, which every process of the machine shares.
  std::chrono::nanoseconds began{};
  std::chrono::nanoseconds ended{};
  Bytes key{};  ///< The public key that the step met or made.
  Bytes signature{};
  Bytes certificate{};
  std::string thrown{};  ///< What escaped the step, if anything did, or where its forked child hung.

  std::string toLine() const;
  static Outcome fromLine(std::string_view line);
};

/// What the workers of one process share, as an app's threads share what they last learnt of the PIN.
struct Shared {
  std::atomic<int> pin{0};              ///< The index of the PIN that opened the container last.
  bool unblocksWithPuk = false;         ///< A card blocks its PIN after a few wrong ones; its owner then uses the PUK.
  bool forks = false;                   ///< The first worker forks while the others sign.
  std::atomic<int> signaturesBegun{0};  ///< The forking worker waits for a drawn number of them before each fork.
};

/// Runs worker `worker`'s steps under `seed`, one after the other.
std::vector<Outcome> runWorker(std::uint64_t seed, int worker, Shared& shared);
/// Runs step `index` of worker `worker`.
Outcome runStep(std::uint64_t seed, int worker, int index, Step step, Shared& shared);

/// Ends the process if it is still running its schedule after `limit`: a hang is a failure, not a wait for ctest.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline constexpr int kHangExitCode = 124;
/// How long a forked child may take to sign once before it counts as hung.
inline constexpr std::chrono::seconds kChildPatience{15};

}  // namespace krsdk::test::schedule
