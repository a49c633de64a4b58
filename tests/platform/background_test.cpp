#include "platform/base/background.h"

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <latch>
#include <mutex>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace krsdk::test {
namespace {

using namespace std::chrono_literals;

int nestedTasks(int depth) {
  return depth == 0 ? 0 : 1 + startTask([depth] { return nestedTasks(depth - 1); }).get();
}

TEST(Task, WaitingForOtherTasksNeverRunsOutOfThreads) { EXPECT_EQ(nestedTasks(200), 200); }

TEST(Task, CancellationReachesTheWorkExceptBehindAShield) {
  bool shieldHeld = false;
  const auto task = startTask([&] {
    sleepUnlessCancelled(1h);
    {
      const CancellationShield shield;
      checkCancellation();
      shieldHeld = true;
    }
    checkCancellation();
  });
  task.cancel();
  EXPECT_THROW(task.get(), CancellationError);
  EXPECT_TRUE(shieldHeld);
}

/// A result whose copies wait while `gate` is held, as a large one takes a while to copy.
struct SlowToCopy {
  explicit SlowToCopy(std::mutex& gate) : gate{&gate} {}
  SlowToCopy(SlowToCopy&&) = default;
  SlowToCopy(const SlowToCopy& other) : gate{other.gate} { const std::scoped_lock lock{*gate}; }
  SlowToCopy& operator=(SlowToCopy&&) = default;
  SlowToCopy& operator=(const SlowToCopy&) = delete;

  std::mutex* gate;
};

// A host forks while a task of its own waits, and while another thread of its own copies a finished task's result under
// the task's lock: the child has neither thread, so a task gives what it had finished with, or fails at once.
TEST(Task, InAForkedChildGivesWhatItHadFinishedWithOrFailsAtOnce) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  std::atomic<pid_t> worker = 0;
  const auto waiting = startTask([&] {
    worker = ::gettid();
    return sleepUnlessCancelled(1h);
  });
  const auto finished = startTask([] { return 2; });
  EXPECT_EQ(finished.get(), 2);
  std::mutex gate;
  const auto copied = startTask([&] { return SlowToCopy{gate}; });
  static_cast<void>(copied.result());  // Finished, so that the next thread to get it copies it under the task's lock.
  std::unique_lock closed{gate};
  std::atomic<pid_t> getter = 0;
  std::jthread getting{[&] {
    getter = ::gettid();
    static_cast<void>(copied.result());
  }};
  while (worker == 0 || !waitsForLock(worker) || getter == 0 || !waitsForLockIn(getter, gate)) {
    std::this_thread::yield();
  }

  const int outcome = runForked([&] {
    ::alarm(kForkedChildPatienceSeconds);
    EXPECT_THROW(waiting.get(), CancellationError);
    EXPECT_EQ(finished.get(), 2);
    EXPECT_THROW(copied.get(), CancellationError) << "a thread of the parent held its lock at the fork";
  });
  closed.unlock();
  waiting.cancel();
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
}

TEST(SerialQueue, KeepsOrderAndSurvivesAThrowingJob) {
  std::vector<int> seen;
  const TargetQueue queue = makeSerialQueue();
  for (int i = 0; i < 500; ++i) {
    queue->async([&seen, i] {
      seen.push_back(i);
      throw std::runtime_error{"from the host's callback"};
    });
  }
  waitForBackgroundWork();

  std::vector<int> expected(500);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(seen, expected);
}

// A host forks while its queue runs a job: the child's own jobs run there, and what was queued in the parent stays
// the parent's.
TEST(SerialQueue, AForkedChildRunsItsOwnJobsThoughAThreadOfItsParentWasRunningOne) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const TargetQueue queue = makeSerialQueue();
  std::latch running{1};
  std::latch forked{1};
  std::atomic<int> theParents = 0;
  queue->async([&] {
    running.count_down();
    forked.wait();
  });
  queue->async([&] { ++theParents; });
  running.wait();

  const int outcome = runForked([&] {
    ::alarm(kForkedChildPatienceSeconds);
    std::latch ran{1};
    queue->async([&] { ran.count_down(); });
    ran.wait();
    EXPECT_EQ(theParents, 0);
  });
  forked.count_down();
  waitForBackgroundWork();
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child's job never ran" : "");
  EXPECT_EQ(theParents, 1);
}

const ChildRoutine exitWithWorkRunning{"exitWithWorkRunning", [](const ChildArguments&) {
                                         runInBackground(
                                             [] {
                                               sleepUnlessCancelled(1h);
                                               std::cout << "joined" << std::endl;
                                             },
                                             JobKind::Service);
                                         waitForBackgroundWork();
                                       }};

TEST(BackgroundWork, IsCancelledAndJoinedAtExit) {
  ChildProcess child{exitWithWorkRunning};
  EXPECT_EQ(child.readLine(), "joined");
  EXPECT_TRUE(child.succeeds());
}

TEST(BackgroundWork, AForkedChildAwaitsOnlyItsOwn) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "The thread sanitizer allows no new thread after a fork";
#endif
  std::latch started{1};
  std::latch forked{1};
  runInBackground([&] {
    started.count_down();
    forked.wait();
  });
  started.wait();

  // The child inherits the record of the parent's thread but not the thread: awaiting it would wait for ever.
  const int outcome = runForked([] {
    ::alarm(kForkedChildPatienceSeconds);
    EXPECT_EQ(nestedTasks(3), 3);
    waitForBackgroundWork();
  });
  forked.count_down();
  waitForBackgroundWork();
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever for its parent's background work" : "");
}

/// In a fresh process, which starts its first thread while a fork waits for others.
const ChildRoutine forkAsTheFirstThreadStarts{"forkAsTheFirstThreadStarts", [](const ChildArguments&) {
                                                EXPECT_TRUE(forkAtABusyMoment([] {
                                                  std::latch done{1};
                                                  runInBackground([&] { done.count_down(); });
                                                  done.wait();
                                                  waitForBackgroundWork();
                                                }));
                                              }};

// Starting the first thread enters libcrypto, where a thread waits while a fork is under way: a child forked meanwhile
// would find the record of threads half made, for ever.
TEST(BackgroundWork, AForkedChildStartsThreadsThoughItsParentStartedTheFirstDuringTheFork) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  EXPECT_TRUE(ChildProcess{forkAsTheFirstThreadStarts}.succeeds());
}

}  // namespace
}  // namespace krsdk::test
