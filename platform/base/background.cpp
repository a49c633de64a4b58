#include "platform/base/background.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "platform/base/in_foreign_library.h"
#include "platform/base/ownership.h"

namespace krsdk {
namespace {

thread_local const std::stop_token* threadCancellation = nullptr;

/// A background thread has no caller to report to, and an escaping exception would end the host's process.
void runDroppingErrors(const std::function<void()>& job) { (void)Result<void>::of(job); }

/// Libcrypto's share of a thread that we start. Libcrypto keeps a list of the threads that use it, under a lock of its
/// own that a fork would leave held in the child if one of ours were just starting or ending; so each of ours joins and
/// leaves the list inside libcrypto, where a fork waits for it.
class LibcryptoThread {
 public:
  LibcryptoThread() {
    const InForeignLibrary inForeignLibrary;
    ERR_clear_error();  // The first use of its error queue puts the thread on the list.
  }
  LibcryptoThread(const LibcryptoThread&) = delete;
  LibcryptoThread& operator=(const LibcryptoThread&) = delete;
  ~LibcryptoThread() {
    const InForeignLibrary inForeignLibrary;
    OPENSSL_thread_stop();
  }
};

/// Every thread that the library has started and not yet joined.
class Threads {
 public:
  static Threads& shared() {
    static Threads& threads = create();
    return threads;
  }

  void start(std::function<void()> job, JobKind kind, std::stop_source stop) {
    const std::scoped_lock lock{mutex_};
    if (exiting_) {
      stop.request_stop();
    }
    const auto entry = running_.insert(running_.end(), {{}, kind, stop});
    ScopeExit forget{[&] { running_.erase(entry); }};
    entry->thread = std::thread{[this, entry, job = std::move(job), token = stop.get_token()]() mutable {
      const LibcryptoThread libcrypto;
      threadCancellation = &token;
      runDroppingErrors(job);
      job = nullptr;  // What it captured is part of the work that others wait for.
      retire(entry);
    }};
    forget.dismiss();
  }

  void waitForWork() {
    waitWhileAny([](const Entry& entry) { return entry.kind == JobKind::Work; });
  }

 private:
  struct Entry {
    std::thread thread;
    JobKind kind;
    std::stop_source stop;
  };

  static Threads& create() {
    static Immortal<Threads> threads;
    // Exit handlers run in reverse, and libcrypto must outlive our threads: let it register its own first.
    {
      const InForeignLibrary inForeignLibrary;
      OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    }
    std::atexit([] { threads->shutDown(); });
    // A forked child inherits the list but not the threads, so it must neither await nor join them.
    pthread_atfork(nullptr, nullptr, [] { std::construct_at(&*threads); });
    return *threads;
  }

  /// A thread cannot join itself, so each one that ends joins the one that ended before it.
  void retire(std::list<Entry>::iterator entry) {
    std::unique_lock lock{mutex_};
    std::thread previous = std::exchange(lastFinished_, std::move(entry->thread));
    running_.erase(entry);
    changed_.notify_all();
    lock.unlock();
    if (previous.joinable()) {
      previous.join();
    }
  }

  void waitWhileAny(bool (*matters)(const Entry&)) {
    std::unique_lock lock{mutex_};
    changed_.wait(lock, [&] {
      return std::none_of(running_.begin(), running_.end(), [&](const Entry& entry) {
        return entry.thread.get_id() != std::this_thread::get_id() && matters(entry);
      });
    });
    std::thread last = std::move(lastFinished_);
    lock.unlock();
    if (last.joinable()) {
      last.join();
    }
  }

  void shutDown() {
    for (const std::stop_source& stop : beginExit()) {
      stop.request_stop();
    }
    waitWhileAny([](const Entry&) { return true; });
  }

  std::vector<std::stop_source> beginExit() {
    const std::scoped_lock lock{mutex_};
    exiting_ = true;
    std::vector<std::stop_source> stops;
    for (const Entry& entry : running_) {
      stops.push_back(entry.stop);
    }
    return stops;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Entry> running_;
  std::thread lastFinished_;
  bool exiting_ = false;
};

// Made at load, before any thread can fork: making them enters libcrypto, where a thread waits while a fork is under
// way, and a child forked meanwhile would wait for that thread for ever at its own first start of a thread.
[[maybe_unused]] const bool madeAtLoad = (Threads::shared(), true);

/// Runs its jobs one at a time, in order, on a thread that it starts while it has any. A forked child may post to one
/// too, so its lock is one that a fork never leaves held.
class SerialQueue final : public DispatchQueue, public std::enable_shared_from_this<SerialQueue> {
 public:
  void async(std::function<void()> job) override {
    std::deque<std::function<void()>> theParents;  // Destroyed outside the lock: they are the host's code.
    const std::scoped_lock lock{mutex_};
    if (const pid_t process = ::getpid(); drainer_ != process) {
      // In a forked child, the thread that drained it was the parent's, and what it had still to run is the parent's
      // work, which the child drops.
      if (drainer_ != 0) {
        theParents.swap(jobs_);
      }
      runInBackground([self = shared_from_this()] { self->drain(); });
      drainer_ = process;
    }
    jobs_.push_back(std::move(job));
  }

 private:
  void drain() {
    while (const auto job = next()) {
      runDroppingErrors(*job);
    }
  }

  std::optional<std::function<void()>> next() {
    const std::scoped_lock lock{mutex_};
    if (jobs_.empty()) {
      drainer_ = 0;
      return std::nullopt;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  ForkSafeMutex mutex_;
  std::deque<std::function<void()>> jobs_;
  /// The process whose thread drains it; 0 while none does.
  pid_t drainer_ = 0;
};

}  // namespace

void runInBackground(std::function<void()> job, JobKind kind, std::stop_source stop) {
  Threads::shared().start(std::move(job), kind, std::move(stop));
}

void waitForBackgroundWork() { Threads::shared().waitForWork(); }

TargetQueue makeSerialQueue() { return std::make_shared<SerialQueue>(); }

std::stop_token currentCancellation() { return threadCancellation ? *threadCancellation : std::stop_token{}; }

void checkCancellation() {
  if (threadCancellation && threadCancellation->stop_requested()) {
    throw CancellationError{};
  }
}

bool sleepUnlessCancelled(std::chrono::nanoseconds period) {
  const std::stop_token cancellation = currentCancellation();
  std::mutex mutex;
  std::unique_lock lock{mutex};
  std::condition_variable_any{}.wait_for(lock, cancellation, period, [] { return false; });
  return !cancellation.stop_requested();
}

CancellationShield::CancellationShield() : shielded_{std::exchange(threadCancellation, nullptr)} {}
CancellationShield::~CancellationShield() { threadCancellation = shielded_; }

}  // namespace krsdk
