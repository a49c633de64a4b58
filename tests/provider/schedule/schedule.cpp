#include "tests/provider/schedule/schedule.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/core.h>

#include <krsdk/csp/pins.h>

#include "platform/base/files.h"
#include "provider/core/parameter_sets.h"
#include "tests/support/card/simulated_card.h"
#include "tests/support/certificates.h"
#include "tests/support/key_container.h"

namespace krsdk::test::schedule {
namespace {

constexpr int kSteps = 12;

struct StepWeight {
  Step step;
  std::string_view name;
  int weight;
};

// Deletion is rare, so that most of a schedule works on a container that is there.
constexpr StepWeight kStepWeights[] = {
    {Step::Sign, "sign", 8},     {Step::ChangePin, "change-pin", 4}, {Step::StoreCertificate, "store-certificate", 3},
    {Step::Create, "create", 2}, {Step::Delete, "delete", 1},        {Step::Fork, "fork", 0},  // Only where it forks.
};

std::chrono::nanoseconds now() { return std::chrono::steady_clock::now().time_since_epoch(); }

/// Writes all of `text` to `descriptor`, as a forked child must: without the stream locks that another thread of its
/// parent may have held.
void writeAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = TEMP_FAILURE_RETRY(::write(descriptor, text.data(), text.size()));
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

/// A run of calls that stops at the first refusal and keeps it.
struct Calls {
  std::uint32_t status = ERROR_SUCCESS;
  std::string_view refused = "-";  ///< The call that refused.
  /// Where a forked child makes the calls, each is named here before it is made, so that a hang can be placed.
  int announcing = -1;

  bool ok() const { return status == ERROR_SUCCESS; }
  void announce(std::string_view name) const;
  /// Makes the call unless one before it was refused.
  template <typename Call>
  bool operator()(std::string_view name, Call call) {
    announce(name);
    if (ok() && !call()) {
      refuse(name, CSP_GetLastError());
      status = status == ERROR_SUCCESS ? NTE_FAIL : status;  // A refusal must say why.
    }
    return ok();
  }
  void refuse(std::string_view name, std::uint32_t refusal) {
    if (ok() && refusal != ERROR_SUCCESS) {
      status = refusal;
      refused = name;
    }
  }
};

void Calls::announce(std::string_view name) const {
  if (announcing >= 0 && ok()) {
    writeAll(announcing, fmt::format("{}\n", name));
  }
}

/// `getter(output, length)` by the size protocol; empty after a refusal.
template <typename Getter>
Bytes fetchWith(Calls& calls, std::string_view name, Getter getter) {
  std::uint32_t length = 0;
  Bytes value;
  if (calls(name, [&] { return getter(nullptr, &length); })) {
    value.resize(length);
    if (calls(name, [&] { return getter(value.data(), &length); })) {
      value.resize(length);
      return value;
    }
  }
  return {};
}

Bytes exportPublicKey(Calls& calls, HCRYPTPROV context) {
  const Bytes info = fetchWith(calls, "CryptExportPublicKeyInfo", [&](std::uint8_t* output, std::uint32_t* length) {
    return CryptExportPublicKeyInfo(context, AT_SIGNATURE, X509_ASN_ENCODING,
                                    reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(output), length);
  });
  if (!calls.ok()) {
    return {};
  }
  return fetchWith(calls, "CryptEncodeObject", [&](std::uint8_t* output, std::uint32_t* length) {
    return CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), output, length);
  });
}

Context acquireIn(Calls& calls, std::uint32_t flags) {
  Context context;
  calls("CryptAcquireContextA",
        [&] { return CryptAcquireContextA(context.out(), kContainer, nullptr, PROV_GOST_2012_256, flags); });
  return context;
}

/// Presents the PIN that opened the container last, and else the other; gives the one that it takes.
int presentEither(Calls& calls, HCRYPTPROV context, Shared& shared) {
  const int first = shared.pin.load();
  for (const int pin : {first, 1 - first}) {
    calls.announce("PP_SIGNATURE_PIN");
    const std::uint32_t status = presentPin(context, kPins[pin]);
    if (status == ERROR_SUCCESS) {
      shared.pin = pin;
      return pin;
    }
    if (status == SCARD_W_CHV_BLOCKED && shared.unblocksWithPuk) {
      constexpr std::uint8_t kPukKind = 1;
      constexpr std::uint8_t kPinKind = 2;
      CRYPT_AUTH_CHANGE unblock{AuthOperation::ClearTries, {kPinKind, ""}, {kPukKind, ""}};
      std::string_view{card::kPuk}.copy(unblock.authenticating.text, sizeof unblock.authenticating.text - 1);
      const std::uint32_t unblocked = setParameter(context, PP_CHANGE_AUTH, &unblock);
      calls.refuse(unblocked == ERROR_SUCCESS ? "PP_SIGNATURE_PIN" : "PP_CHANGE_AUTH",
                   unblocked == ERROR_SUCCESS ? status : unblocked);
      return -1;
    }
    if (status != SCARD_W_WRONG_CHV) {
      calls.refuse("PP_SIGNATURE_PIN", status);
      return -1;
    }
  }
  calls.refuse("PP_SIGNATURE_PIN", SCARD_W_WRONG_CHV);
  return -1;
}

void sign(Calls& calls, Outcome& outcome, std::string_view message, Shared& shared) {
  shared.signaturesBegun.fetch_add(1);
  shared.signaturesBegun.notify_all();
  const Context context = acquireIn(calls, CRYPT_SILENT);
  if (!calls.ok() || presentEither(calls, context, shared) < 0) {
    return;
  }
  outcome.key = exportPublicKey(calls, context);
  Hash hash;
  calls("CryptCreateHash", [&] { return CryptCreateHash(context, CALG_GR3411_2012_256, 0, 0, hash.out()); });
  calls("CryptHashData", [&] {
    return CryptHashData(hash, reinterpret_cast<const std::uint8_t*>(message.data()),
                         static_cast<std::uint32_t>(message.size()), 0);
  });
  if (calls.ok()) {
    outcome.signature = fetchWith(calls, "CryptSignHashA", [&](std::uint8_t* output, std::uint32_t* length) {
      return CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, output, length);
    });
  }
}

void changePin(Calls& calls, Outcome&, Shared& shared) {
  const Context context = acquireIn(calls, CRYPT_SILENT);
  if (!calls.ok()) {
    return;
  }
  if (const int pin = presentEither(calls, context, shared); pin >= 0) {
    calls.refuse("PP_CHANGE_PIN", test::changePin(context, kPins[1 - pin]));
    if (calls.ok()) {
      shared.pin = 1 - pin;
    }
  }
}

void storeCertificate(Calls& calls, Outcome& outcome, Shared& shared) {
  const Context context = acquireIn(calls, CRYPT_SILENT);
  if (!calls.ok() || presentEither(calls, context, shared) < 0) {
    return;
  }
  Key key;
  calls("CryptGetUserKey", [&] { return CryptGetUserKey(context, AT_SIGNATURE, key.out()); });
  outcome.key = exportPublicKey(calls, context);
  if (!calls.ok()) {
    return;
  }
  const Bytes certificate = certificateFor(outcome.key, nullptr, std::chrono::hours{1});
  const CRYPT_DATA_BLOB blob{static_cast<std::uint32_t>(certificate.size()),
                             const_cast<std::uint8_t*>(certificate.data())};
  if (calls("CryptSetKeyParam",
            [&] { return CryptSetKeyParam(key, KP_CERTIFICATE, reinterpret_cast<const std::uint8_t*>(&blob), 0); })) {
    outcome.certificate = certificate;
  }
}

void create(Calls& calls, Outcome& outcome, Shared& shared) {
  // As the SDK creates one: not silently, so that a process that still holds the container it replaces asks the
  // carrier afresh.
  const Context context = acquireIn(calls, CRYPT_NEWKEYSET);
  if (!calls.ok() || presentEither(calls, context, shared) < 0) {
    return;
  }
  calls.refuse("PP_SIGNATURE_CURVE",
               setParameter(context, PP_SIGNATURE_CURVE, csp::id_tc26_gost_3410_2012_256_paramSetA.data()));
  Key key;
  calls("CryptGenKey", [&] { return CryptGenKey(context, AT_SIGNATURE, 0, key.out()); });
  outcome.key = exportPublicKey(calls, context);
}

void remove(Calls& calls) { acquireIn(calls, CRYPT_DELETEKEYSET | CRYPT_SILENT); }

/// Where a process that does not go on waits: each thread's stack, from the debugger where there is one, else the
/// kernel's word for each thread's wait.
std::string whereItWaits(pid_t process) {
  std::string where;
  const std::string command = fmt::format("gdb -batch -nx -p {} -ex 'thread apply all bt' 2>/dev/null", process);
  if (std::FILE* debugger = ::access("/usr/bin/gdb", X_OK) == 0 ? ::popen(command.c_str(), "r") : nullptr) {
    char line[512];
    while (std::fgets(line, sizeof line, debugger) != nullptr) {
      if (line[0] == '#' || std::string_view{line}.starts_with("Thread ")) {
        where += line;
      }
    }
    ::pclose(debugger);
  }
  if (where.empty()) {
    const std::filesystem::path tasks = fmt::format("/proc/{}/task", process);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator{tasks, error}) {
      std::ifstream wchan{task.path() / "wchan"};
      std::string word;
      std::getline(wchan, word);
      where += fmt::format("thread {} waits in {}\n", task.path().filename().string(), word);
    }
  }
  return where;
}

/// Forks; the child, with this thread alone, signs once as `sign` does and exits. The child's outcome becomes this
/// step's. A child that has not signed within its patience is killed, and where it waited becomes what the step threw.
void forkAndSign(Outcome& outcome, std::string_view message, Shared& shared) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::system_error{errno, std::generic_category(), "pipe2"};
  }
  FileDescriptor report{ends[0]};
  FileDescriptor announcing{ends[1]};
  std::cout.flush();
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::system_error{errno, std::generic_category(), "fork"};
  }
  if (child == 0) {
    ::alarm(static_cast<unsigned>(2 * kChildPatience.count()));  // Should the parent be gone.
    Calls calls{.announcing = announcing.get()};
    Outcome signed_{.worker = outcome.worker, .index = outcome.index, .step = Step::Sign};
    try {
      sign(calls, signed_, message, shared);
    } catch (const std::exception& error) {
      signed_.thrown = error.what();
    }
    signed_.status = calls.status;
    signed_.refused = calls.refused;
    writeAll(announcing.get(), signed_.toLine() + "\n");
    ::_exit(EXIT_SUCCESS);
  }
  announcing = FileDescriptor{};  // So that the report ends when the child does.

  std::string received;
  std::string waitingAt = "the fork";
  std::optional<Outcome> signed_;
  const auto deadline = std::chrono::steady_clock::now() + kChildPatience;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = report.get(), .events = POLLIN};
    if (left.count() <= 0 || TEMP_FAILURE_RETRY(::poll(&ready, 1, static_cast<int>(left.count()))) == 0) {
      const std::string where = whereItWaits(child);
      ::kill(child, SIGKILL);
      TEMP_FAILURE_RETRY(::waitpid(child, nullptr, 0));
      outcome.thrown =
          fmt::format("the forked child waited for more than {} s at {}", kChildPatience.count(), waitingAt);
      std::cout << fmt::format("worker {} step {}: {}; where it waited:\n{}", outcome.worker, outcome.index,
                               outcome.thrown, where)
                << std::flush;
      return;
    }
    char chunk[4096];
    const ssize_t count = TEMP_FAILURE_RETRY(::read(report.get(), chunk, sizeof chunk));
    if (count <= 0) {
      break;
    }
    received.append(chunk, static_cast<std::size_t>(count));
    for (std::size_t end; (end = received.find('\n')) != std::string::npos; received.erase(0, end + 1)) {
      const std::string_view line{received.data(), end};
      if (line.starts_with("outcome ")) {
        signed_ = Outcome::fromLine(line);
      } else {
        waitingAt = line;
      }
    }
  }
  int status = 0;
  TEMP_FAILURE_RETRY(::waitpid(child, &status, 0));
  if (!signed_ || !WIFEXITED(status) || WEXITSTATUS(status) != EXIT_SUCCESS) {
    outcome.thrown = fmt::format("the forked child ended with status {:#x} at {}", status, waitingAt);
    return;
  }
  outcome.status = signed_->status;
  outcome.refused = signed_->refused;
  outcome.key = signed_->key;
  outcome.signature = signed_->signature;
  outcome.thrown = signed_->thrown;
}

/// The numbers of the other workers' signatures begun before each fork: the moments of the forks.
std::vector<int> forkMoments(std::uint64_t seed) {
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), 0xF0u};
  std::mt19937_64 generator{sequence};
  std::uniform_int_distribution<int> pick{1, (kWorkers - 1) * kSteps};
  std::vector<int> moments(kSteps);
  std::ranges::generate(moments, [&] { return pick(generator); });
  std::ranges::sort(moments);
  return moments;
}

std::string hexOrDash(ByteView bytes) { return bytes.empty() ? "-" : hexString(bytes); }

Bytes fromHexOrDash(const std::string& text) { return text == "-" ? Bytes{} : decodeHex(text).value(); }

}  // namespace

std::string_view nameOf(Step step) {
  for (const StepWeight& entry : kStepWeights) {
    if (entry.step == step) {
      return entry.name;
    }
  }
  return "?";
}

std::vector<Step> stepsOf(std::uint64_t seed, int worker, bool forks) {
  if (forks) {
    return std::vector<Step>(kSteps, worker == 0 ? Step::Fork : Step::Sign);
  }
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(worker)};
  std::mt19937_64 generator{sequence};
  std::vector<int> weights;
  for (const StepWeight& entry : kStepWeights) {
    weights.push_back(entry.weight);
  }
  std::discrete_distribution<std::size_t> pick{weights.begin(), weights.end()};
  std::vector<Step> steps;
  for (int index = 0; index < kSteps; ++index) {
    steps.push_back(kStepWeights[pick(generator)].step);
  }
  return steps;
}

std::string messageOf(std::uint64_t seed, int worker, int index) {
  return fmt::format("payment {} of worker {} under seed {}", index, worker, seed);
}

Outcome runStep(std::uint64_t seed, int worker, int index, Step step, Shared& shared) {
  Outcome outcome{.worker = worker, .index = index, .step = step, .began = now()};
  Calls calls;
  try {
    switch (step) {
      case Step::Sign:
        sign(calls, outcome, messageOf(seed, worker, index), shared);
        break;
      case Step::ChangePin:
        changePin(calls, outcome, shared);
        break;
      case Step::StoreCertificate:
        storeCertificate(calls, outcome, shared);
        break;
      case Step::Create:
        create(calls, outcome, shared);
        break;
      case Step::Delete:
        remove(calls);
        break;
      case Step::Fork:
        forkAndSign(outcome, messageOf(seed, worker, index), shared);
        break;
    }
  } catch (const std::exception& error) {
    outcome.thrown = error.what();
  }
  outcome.ended = now();
  if (step != Step::Fork) {
    outcome.status = calls.status;
    outcome.refused = calls.refused;
  }
  if (outcome.status != ERROR_SUCCESS) {
    outcome.signature.clear();
    outcome.certificate.clear();
  }
  return outcome;
}

std::vector<Outcome> runWorker(std::uint64_t seed, int worker, Shared& shared) {
  std::vector<Outcome> outcomes;
  const std::vector<Step> steps = stepsOf(seed, worker, shared.forks);
  const std::vector<int> moments = forkMoments(seed);
  for (std::size_t index = 0; index < steps.size(); ++index) {
    if (steps[index] == Step::Fork) {
      for (int begun = shared.signaturesBegun.load(); begun < moments[index]; begun = shared.signaturesBegun.load()) {
        shared.signaturesBegun.wait(begun);
      }
    }
    outcomes.push_back(runStep(seed, worker, static_cast<int>(index), steps[index], shared));
    if (steps[index] == Step::Fork && !outcomes.back().thrown.empty()) {
      break;  // One child that hung fails the run; more would only make it longer.
    }
  }
  return outcomes;
}

std::string Outcome::toLine() const {
  std::string escaped = thrown.empty() ? "-" : thrown;
  std::ranges::replace(escaped, '\n', ' ');
  return fmt::format("outcome {} {} {} {:#x} {} {} {} {} {} {} {}", worker, index, static_cast<int>(step), status,
                     refused, began.count(), ended.count(), hexOrDash(key), hexOrDash(signature),
                     hexOrDash(certificate), escaped);
}

Outcome Outcome::fromLine(std::string_view line) {
  std::istringstream fields{std::string{line}};
  std::string tag, status, key, signature, certificate;
  int step = 0;
  std::int64_t began = 0, ended = 0;
  Outcome outcome;
  fields >> tag >> outcome.worker >> outcome.index >> step >> status >> outcome.refused >> began >> ended >> key >>
      signature >> certificate;
  std::getline(fields >> std::ws, outcome.thrown);
  outcome.thrown = outcome.thrown == "-" ? "" : outcome.thrown;
  outcome.step = static_cast<Step>(step);
  outcome.status = static_cast<std::uint32_t>(std::stoul(status, nullptr, 16));
  outcome.began = std::chrono::nanoseconds{began};
  outcome.ended = std::chrono::nanoseconds{ended};
  outcome.key = fromHexOrDash(key);
  outcome.signature = fromHexOrDash(signature);
  outcome.certificate = fromHexOrDash(certificate);
  return outcome;
}

struct Watchdog::State {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread thread;
};

Watchdog::Watchdog(std::chrono::seconds limit) : state_{std::make_unique<State>()} {
  state_->thread = std::thread{[state = state_.get(), limit] {
    std::unique_lock lock{state->mutex};
    if (!state->done.wait_for(lock, limit, [state] { return state->finished; })) {
      std::cout << "hang: the schedule is still running after " << limit.count() << " s" << std::endl;
      std::_Exit(kHangExitCode);
    }
  }};
}

Watchdog::~Watchdog() {
  {
    const std::lock_guard lock{state_->mutex};
    state_->finished = true;
  }
  state_->done.notify_one();
  state_->thread.join();
}

}  // namespace krsdk::test::schedule
