#include <dlfcn.h>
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

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "platform/crypto/p256.h"
#include "platform/services.h"
#include "provider/algorithms/curve.h"
#include "provider/algorithms/digest.h"
#include "provider/algorithms/signature.h"
#include "provider/support/text.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"

// A host may fork while our threads are inside libcrypto, libgcrypt or the C library's converters. The child inherits
// every lock of theirs that they held, held for ever, unless the fork waited for them to leave.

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
    ASSERT_NE(outcome, -SIGALRM) << "The child of fork " << fork << " of " << forks << " waited for ever";
    ASSERT_EQ(outcome, 0) << "The child of fork " << fork << " of " << forks << " failed";
  }
}

/// Where a thread inside libcrypto waits for a fork while holding one of libcrypto's locks, as a thread that the
/// scheduler stops there does on a busy machine. The test program's `pthread_rwlock_wrlock` stands in front of the C
/// library's, for libcrypto too: a thread in a `HeldAtALock` scope stops at the first write lock that it takes once a
/// hold is wanted, with the lock taken, until the fork would wait for it or has been made.
class LockHold {
 public:
  static LockHold& shared() {
    static Immortal<LockHold> hold;
    return *hold;
  }

  /// Returns once a thread is held; false if none took a write lock where it may be held.
  bool holdNext() {
    std::unique_lock lock{mutex_};
    wanted_ = true;
    if (!changed_.wait_for(lock, kForkPatience, [&] { return holding_; })) {
      wanted_ = false;
      return false;
    }
    return true;
  }

  void release() {
    const std::scoped_lock lock{mutex_};
    holding_ = false;
    changed_.notify_all();
  }

  /// For the thread that has just taken a write lock in a `HeldAtALock` scope.
  void holdIfWanted() {
    // Looked at first without the lock, which a child that this one was forked from may have held.
    if (!wanted_.exchange(false)) {
      return;
    }
    std::unique_lock lock{mutex_};
    holding_ = true;
    changed_.notify_all();
    // No fork takes longer: a test that has given up on the fork does not keep the thread.
    changed_.wait_for(lock, kForkPatience, [&] { return !holding_; });
    holding_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> wanted_ = false;
  bool holding_ = false;
};

constinit thread_local bool mayBeHeld = false;
/// The forking thread: a write lock that it cannot take at once is one that the fork waits for.
constinit thread_local bool forking = false;

class [[nodiscard]] HeldAtALock {
 public:
  HeldAtALock() { mayBeHeld = true; }
  HeldAtALock(const HeldAtALock&) = delete;
  HeldAtALock& operator=(const HeldAtALock&) = delete;
  ~HeldAtALock() { mayBeHeld = false; }
};

/// Forks `forks` times while a thread that repeats `work` is held in it, at a lock of libcrypto's that it takes in a
/// `HeldAtALock` scope; each child does `work` once. The thread goes on as soon as the fork would wait for it: a fork
/// that did not wait leaves the child that lock held for ever.
void forkWhileOneIsHeldInside(const std::function<void()>& work, int forks) {
  const Watchdogs watchdogs;
  const std::jthread busy{[&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      work();
    }
  }};
  ForkWatchdog watchdog;
  LockHold& hold = LockHold::shared();
  for (int fork = 1; fork <= forks; ++fork) {
    ASSERT_TRUE(hold.holdNext()) << "The thread took no lock of libcrypto's where it may be held";
    forking = true;
    const int outcome = runForked([&] {
      forking = false;
      ::alarm(kChildPatienceSeconds);
      work();
    });
    forking = false;
    hold.release();
    watchdog.returned();
    ASSERT_NE(outcome, -SIGALRM) << "The child of fork " << fork << " of " << forks
                                 << " waited for ever for a lock that a thread of its parent held in libcrypto";
    ASSERT_EQ(outcome, 0) << "The child of fork " << fork << " of " << forks << " failed";
  }
}

TEST(ForkInForeignLibrary, AChildImportsAndSignsAP256KeyWhileOthersDid) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const SecretBytes representation = platform::PrivateKey::generate().representation();
  const Bytes digest = countingBytes(32);
  const auto importAndSign = [&] {
    const platform::PrivateKey key{representation.view()};
    const HeldAtALock mayBeHeldInTheSignature;
    EXPECT_EQ(key.signDigest(digest).empty(), false);
  };
  forkAmongBusyThreads(importAndSign, 1000);
  forkWhileOneIsHeldInside(importAndSign, 20);
}

TEST(ForkInForeignLibrary, AChildSignsGostWhileOthersDid) {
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

/// A lock that is held around calls that take fork-safe locks, as the store's is: the fork's preparation takes it
/// first.
ForkSafeMutex& outerLock() {
  static Immortal<ForkSafeMutex> lock;
  return *lock;
}

std::atomic<int> preparedForks{0};

// Registered at load, as the library's own are: before the fork-safe locks' handlers, unless those make sure of
// their order.
[[maybe_unused]] const int preparing = (outerLock(), registerForkHandlers(
                                                         [] {
                                                           const std::scoped_lock lock{outerLock()};
                                                           ++preparedForks;
                                                         },
                                                         nullptr, nullptr));

TEST(ForkHandlers, ThatTakeALockAroundTheForkSafeLocksPrepareBeforeThoseAreTaken) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const Watchdogs watchdogs;
  ForkWatchdog watchdog;
  const int before = preparedForks;
  EXPECT_EQ(runForked([] {}), 0);
  watchdog.returned();
  EXPECT_EQ(preparedForks, before + 1);
}

TEST(ForkHandlers, DoNotWaitForALockRenewedInTheChildAndTellTheChildWhichWasHeld) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const Watchdogs watchdogs;
  RenewedInChild<std::recursive_mutex> held;
  RenewedInChild<std::recursive_mutex> free;
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool forked = false;
  const std::jthread holder{[&] {
    const std::scoped_lock outer{held};
    const std::scoped_lock inner{held};  // Counted as one holder however deep.
    std::unique_lock lock{mutex};
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return forked; });
  }};
  {
    std::unique_lock lock{mutex};
    changed.wait(lock, [&] { return holding; });
  }

  ForkWatchdog watchdog;  // The holder waits for the fork to have been made.
  const int outcome = runForked([&] {
    ::alarm(kChildPatienceSeconds);
    EXPECT_TRUE(held.wasHeldAtFork());
    EXPECT_FALSE(free.wasHeldAtFork());
    {
      const std::scoped_lock lock{held, free};
      EXPECT_TRUE(held.wasHeldAtFork()) << "Taking it does not settle what the parent's thread left";
    }
    held.settled();
    EXPECT_FALSE(held.wasHeldAtFork());
  });
  watchdog.returned();
  {
    const std::scoped_lock lock{mutex};
    forked = true;
    changed.notify_all();
  }
  EXPECT_EQ(outcome, 0);
  EXPECT_FALSE(held.wasHeldAtFork());
}

TEST(ForkInForeignLibrary, AChildHashesAndRecodesWhileOthersDid) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const Bytes message = countingBytes(100);
  const SecretBytes streebog = csp::algorithms::digest(csp::algorithms::DigestAlgorithm::Streebog256, {message});
  const std::uint32_t crc = csp::algorithms::crc32(message);
  const std::string name = "\xcf\xf0\xee\xe1\xe0";  // "Проба" in Windows-1251
  const std::string utf8 = csp::recode(name, csp::CodePage::Windows1251, csp::CodePage::Utf8).value_or("");
  forkAmongBusyThreads(
      [&] {
        EXPECT_EQ(csp::algorithms::digest(csp::algorithms::DigestAlgorithm::Streebog256, {message}), streebog);
        EXPECT_EQ(csp::algorithms::crc32(message), crc);
        EXPECT_EQ(csp::recode(name, csp::CodePage::Windows1251, csp::CodePage::Utf8).value_or(""), utf8);
        EXPECT_EQ(csp::MultiByteToWideChar(csp::CodePage::Utf8, utf8).value_or(U""), U"Проба");
      },
      1000);
}

// The C library writes each line of the system's log under a lock of its own.
TEST(ForkInForeignLibrary, AChildWritesToTheSystemLogWhileOthersDid) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  forkAmongBusyThreads([] { platform::systemLog()->write("", "", platform::SystemLog::Type::standard, "A line"); },
                       1000);
}

/// In a fresh process, so that the first digest is the process's first: it sets up libgcrypt.
const ChildRoutine forkAtABusyMomentOfDigests{
    "forkAtABusyMomentOfDigests", [](const ChildArguments& arguments) {
      std::function<void()> digests;
      if (arguments.at(0) == "first digest") {
        digests = [] {
          EXPECT_EQ(csp::algorithms::crc32(asBytes("123456789")), 0xCBF43926U);  // Its check value
          EXPECT_EQ(csp::algorithms::digest(csp::algorithms::DigestAlgorithm::Streebog256, {asBytes("")}).size(), 32U);
        };
      }
      EXPECT_TRUE(forkAtABusyMoment(digests)) << arguments.at(0);
    }};

// A fork waits for a thread that holds a value's lock, and for one inside a library. A set-up that a third thread
// begins meanwhile enters the library before its static's guard, or the child would find the guard taken for ever.
TEST(ForkInForeignLibrary, AChildNeitherWaitsForAValueThatAThreadOfItsParentHeldNorForADigestThatOneSetUp) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  for (const std::string moment : {"a value held", "first digest"}) {
    EXPECT_TRUE(ChildProcess(forkAtABusyMomentOfDigests, {moment}).succeeds()) << moment;
  }
}

}  // namespace
}  // namespace krsdk::test

extern "C" __attribute__((visibility("default"))) int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
  using krsdk::test::forking;
  using krsdk::test::LockHold;
  static const auto next =
      reinterpret_cast<decltype(&pthread_rwlock_wrlock)>(dlsym(RTLD_NEXT, "pthread_rwlock_wrlock"));
  if (forking) {
    if (pthread_rwlock_trywrlock(lock) == 0) {
      return 0;
    }
    LockHold::shared().release();
    return next(lock);
  }
  const int result = next(lock);
  if (krsdk::test::mayBeHeld) {
    LockHold::shared().holdIfWanted();
  }
  return result;
}
