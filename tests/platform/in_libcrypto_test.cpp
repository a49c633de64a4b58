#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/p256.h"
#include "provider/algorithms/curve.h"
#include "provider/algorithms/signature.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"

// A host may fork while our threads are inside libcrypto. The child inherits every lock of libcrypto's that they held,
// held for ever, unless the fork waited for them to leave.

namespace krsdk::test {
namespace {

using namespace std::chrono_literals;

constexpr int kWaitedForEver = 86;
/// A child imports and signs once, in milliseconds; the parent's fork waits for threads that do no more.
constexpr unsigned kChildPatienceSeconds = 10;
constexpr auto kForkPatience = 3 * std::chrono::seconds{kChildPatienceSeconds};
constexpr int kBusyThreads = 4;

/// Prints the stack of the thread that the watchdog caught, which is where it waits, and ends its process.
extern "C" void printWhereItWaits(int /*signal*/) {
  constexpr std::string_view kHeading = "Waited for ever in:\n";
  (void)!::write(STDERR_FILENO, kHeading.data(), kHeading.size());
  std::array<void*, 64> frames{};
  ::backtrace_symbols_fd(frames.data(), ::backtrace(frames.data(), frames.size()), STDERR_FILENO);
  ::_exit(kWaitedForEver);
}

/// Points SIGALRM at `printWhereItWaits` for as long as it lives, in the test and in its children.
class Watchdogs {
 public:
  Watchdogs() {
    std::array<void*, 1> frame{};
    ::backtrace(frame.data(), frame.size());  // Loads what it needs now: a signal handler cannot.
    struct sigaction action {};
    action.sa_handler = printWhereItWaits;
    ::sigaction(SIGALRM, &action, &previous_);
  }
  Watchdogs(const Watchdogs&) = delete;
  Watchdogs& operator=(const Watchdogs&) = delete;
  ~Watchdogs() { ::sigaction(SIGALRM, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

/// Catches a fork that does not return in the parent: it makes the forking thread print where it waits.
class ForkWatchdog {
 public:
  ForkWatchdog() : forker_{::pthread_self()} {}

  void returned() {
    const std::scoped_lock lock{mutex_};
    ++forks_;
    changed_.notify_all();
  }

 private:
  void watch(const std::stop_token& stop) {
    std::unique_lock lock{mutex_};
    while (!stop.stop_requested()) {
      const int seen = forks_;
      if (!changed_.wait_for(lock, stop, kForkPatience, [&] { return forks_ != seen; }) && !stop.stop_requested()) {
        ::pthread_kill(forker_, SIGALRM);
        return;
      }
    }
  }

  const pthread_t forker_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int forks_ = 0;
  std::jthread thread_{[this](const std::stop_token& stop) { watch(stop); }};
};

/// Threads that repeat `work` until they go.
class BusyThreads {
 public:
  explicit BusyThreads(const std::function<void()>& work) {
    for (int i = 0; i < kBusyThreads; ++i) {
      threads_.emplace_back([&work, this](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
          work();
          rounds_.fetch_add(1);
        }
      });
    }
    while (rounds_.load() < kBusyThreads) {  // All of them at work before the first fork.
      std::this_thread::yield();
    }
  }

 private:
  std::atomic<int> rounds_{0};
  std::vector<std::jthread> threads_;
};

/// Forks `forks` times among threads that repeat `work`; each child does `work` once. Fails at the first child or fork
/// that waits for ever, after printing where.
void forkAmongBusyThreads(const std::function<void()>& work, int forks) {
  const Watchdogs watchdogs;
  const BusyThreads busy{work};
  ForkWatchdog watchdog;
  for (int fork = 1; fork <= forks; ++fork) {
    const int outcome = runForked([&] {
      ::alarm(kChildPatienceSeconds);
      work();
    });
    watchdog.returned();
    ASSERT_NE(outcome, kWaitedForEver) << "The child of fork " << fork << " of " << forks << " waited for ever";
    ASSERT_EQ(outcome, 0) << "The child of fork " << fork << " of " << forks << " failed";
  }
}

TEST(ForkInLibcrypto, AChildImportsAndSignsAP256KeyWhileOthersDid) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const SecretBytes representation = platform::PrivateKey::generate().representation();
  const Bytes digest = countingBytes(32);
  forkAmongBusyThreads(
      [&] {
        const platform::PrivateKey key{representation.view()};
        EXPECT_EQ(key.signDigest(digest).empty(), false);
      },
      1000);
}

TEST(ForkInLibcrypto, AChildSignsGostWhileOthersDid) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const auto* curve = csp::algorithms::Curve::find("1.2.643.7.1.2.1.1.1");
  ASSERT_NE(curve, nullptr);
  const Bytes privateKey = countingBytes(32, 1);
  const Bytes publicKey = curve->multiply_base(privateKey).value();
  const Bytes digest = countingBytes(32, 7);
  const Bytes nonce = countingBytes(32, 3);
  forkAmongBusyThreads(
      [&] {
        const auto signature = csp::algorithms::gost_sign(*curve, privateKey, digest, nonce);
        EXPECT_TRUE(signature && csp::algorithms::gost_verify(*curve, publicKey, digest, *signature));
      },
      200);
}

}  // namespace
}  // namespace krsdk::test
