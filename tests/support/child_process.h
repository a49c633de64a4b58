#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files.h"

namespace krsdk::test {

using ChildArguments = std::vector<std::string>;

/// A function that a test can run in a fresh process: the next launch of the app, or a second app beside it.
///
///     const ChildRoutine signOnce{"signOnce", [](const ChildArguments& arguments) { EXPECT_...; }};
///     ...
///     EXPECT_TRUE(ChildProcess(signOnce, {pin}).succeeds());
///
/// The child shares the test's sandbox. It fails if an expectation fails or an exception escapes.
struct ChildRoutine {
  ChildRoutine(std::string name, void (*body)(const ChildArguments&));

  std::string name;
};

/// This program, started again. Killed if it is still running when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const ChildRoutine& routine, const ChildArguments& arguments = {});
  /// With a command line of the caller's own.
  explicit ChildProcess(ChildArguments commandLine);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  /// The next line of the child's standard output; nothing at its end.
  std::optional<std::string> readLine();
  /// Waits for the end: the exit code, or the negated number of the fatal signal. Unread output goes to ours.
  int wait();
  bool succeeds() { return wait() == 0; }
  void kill();

 private:
  pid_t process_ = 0;
  FileDescriptor output_;
  std::optional<int> outcome_;
};

/// Runs `body` in a copy of this process that `fork` makes, as a host may fork while the SDK works for it: the copy has
/// the memory as it is and the calling thread alone. Gives the copy's exit code as `ChildProcess::wait` does; it fails
/// if an expectation fails or an exception escapes, and it ends through `_exit`, so that the test program's teardown
/// runs in one process only. A test that forks while other threads work skips under the sanitizers, with
/// `KRSDK_SKIP_A_FORK_AMONG_THREADS`.
int runForked(const std::function<void()>& body);
/// The same, running `inParent` here once the copy has been made and before waiting for it: it lets go of what the
/// copy waits for.
int runForked(const std::function<void()>& body, const std::function<void()>& inParent);

/// Far longer than a forked child's few calls take: a child that still waits by then would wait for ever, and fails.
inline constexpr unsigned kForkedChildPatienceSeconds = 20;

/// Runs `round` again and again on a thread of its own while this thread forks `forks` times, each time as soon as
/// `round` has ended once more, so that each child finds that thread at work; runs `inChild` with the fork's number,
/// from 1, in each child as `runForked` does, and stops at the first that fails. A child that waits longer than
/// `patienceSeconds` prints the calls in which it waits, and fails.
testing::AssertionResult forkAmongWork(int forks, const std::function<void()>& round,
                                       const std::function<void(int fork)>& inChild,
                                       unsigned patienceSeconds = kForkedChildPatienceSeconds);

/// `forkAmongWork` for one call that both make: the thread makes it `callsARound` times a round, each child once.
testing::AssertionResult forkAmongCalls(int forks, int callsARound, const std::function<void()>& call);

/// A moment at which a host forks while threads of its own are at work in us.
struct BusyMoment {
  /// Runs `whileHeld` with the lock of a value held, as a thread of ours does for a moment: a fork waits for it.
  std::function<void(const std::function<void()>& whileHeld)> hold;
  /// Where that lock lies.
  const void* held = nullptr;
  std::size_t heldSize = 0;
  /// The first use of a static in this process, which a third thread makes while the fork waits for the others;
  /// none if empty.
  std::function<void()> firstUse;
  /// What the child does, under an alarm: it uses the value and the static.
  std::function<void()> inChild;
};

/// Forks once while one thread holds the value's lock and another is inside a foreign library, so that the fork waits
/// for both, and while a third makes `firstUse` as soon as the fork waits for the one inside; lets each go once the
/// fork waits for it, or once the fork has been made without. Fails if the child waits for ever, as it does for a lock
/// that the fork did not wait for or for a static that the third thread was making at the fork.
testing::AssertionResult forkAtABusyMoment(const BusyMoment& moment);

/// The same with a value of its own: the child reads the value, then makes `firstUse` again if there is one.
testing::AssertionResult forkAtABusyMoment(const std::function<void()>& firstUse);

// The sanitizers' runtimes cannot go on in a child forked while other threads work: the thread sanitizer allows no new
// thread after a fork, and the address sanitizer's own allocator can stay locked by a thread that the child has not.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KRSDK_SKIP_A_FORK_AMONG_THREADS() \
  GTEST_SKIP() << "The sanitizer's runtime cannot go on in a child forked among threads"
#else
#define KRSDK_SKIP_A_FORK_AMONG_THREADS() static_cast<void>(0)
#endif

/// The processes that wait for their lock on the file, as `/proc/locks` lists them: this one too if a thread of it
/// waits.
std::vector<pid_t> lockWaiters(const std::filesystem::path& file);

/// Whether the thread `thread` of this process sleeps until a lock that lies in the `size` bytes at `object` is free,
/// as a waiter for a mutex does: a test can hold a thread at a lock without guessing how long it takes to get there.
bool waitsForLockIn(pid_t thread, const void* object, std::size_t size);
/// Wherever the lock lies.
bool waitsForLock(pid_t thread);

template <typename Object>
bool waitsForLockIn(pid_t thread, const Object& object) {
  return waitsForLockIn(thread, &object, sizeof object);
}

/// Runs the routine that the command line names and gives the exit code; nothing if it names none.
std::optional<int> runChildRoutine(int argc, char** argv);

}  // namespace krsdk::test
