#include "sdk/storage/user_work_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

constexpr int kRounds = 200;
const KRUser kUser{.userID = "user", .internal = {.storageID = "entry"}};

/// Work that goes wrong if two do it at once: it counts in a file, and a marker file shows overlaps.
void countUnderLock(int rounds) {
  const std::filesystem::path counter = sandboxDirectory() / "count";
  const std::filesystem::path inside = sandboxDirectory() / "inside";
  for (int round = 0; round < rounds; ++round) {
    const UserWorkLock lock{kUser};
    const FileDescriptor marker{::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode)};
    EXPECT_TRUE(marker) << "two hold the lock at once";
    int count = 0;
    std::ifstream{counter} >> count;
    {
      const UserWorkLock nested{kUser};
      std::this_thread::yield();
    }
    std::ofstream{counter} << count + 1;
    std::filesystem::remove(inside);
  }
}

const ChildRoutine countInChild{"countUnderUserWorkLock", [](const ChildArguments&) { countUnderLock(kRounds); }};

TEST(UserWorkLock, LetsOneThreadOfOneProcessAtATimeWorkForAUser) {
  ChildProcess child{countInChild};
  {
    std::jthread first{[] { countUnderLock(kRounds); }};
    std::jthread second{[] { countUnderLock(kRounds); }};
  }
  EXPECT_TRUE(child.succeeds());
  int count = 0;
  std::ifstream{sandboxDirectory() / "count"} >> count;
  EXPECT_EQ(count, 3 * kRounds);
}

TEST(UserWorkLock, IsTakenInAChildForkedWhileAThreadTakesOrHoldsItAndStillExcludesTheParent) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  constexpr int kForks = 200;
  // Each child forks as the parent's thread takes and lets go of the lock, quickly and often, or holds it.
  const auto round = [] {
    for (int taken = 0; taken < 20; ++taken) {
      const UserWorkLock lock{kUser};
    }
    countUnderLock(1);
  };
  EXPECT_TRUE(forkAmongWork(kForks, round, [](int) { countUnderLock(2); }));
}

const ChildRoutine holdAndFork{"holdUserWorkLockAndFork", [](const ChildArguments&) {
                                 const UserWorkLock lock{kUser};
                                 const pid_t forked = ::fork();
                                 if (forked == 0) {
                                   // Lives on, as a host's child may, once the holder has died.
                                   ::close(STDOUT_FILENO);
                                   ::pause();
                                   ::_exit(EXIT_SUCCESS);
                                 }
                                 std::cout << forked << std::endl;
                                 ::pause();
                               }};

TEST(UserWorkLock, IsLetGoOfWhenItsHolderDiesThoughAChildForkedMeanwhileLivesOn) {
  ChildProcess holder{holdAndFork};
  const std::optional<std::string> forked = holder.readLine();
  ASSERT_TRUE(forked);
  holder.kill();
  std::future<void> taken = std::async(std::launch::async, [] { const UserWorkLock lock{kUser}; });
  const bool isTaken = taken.wait_for(std::chrono::seconds{20}) == std::future_status::ready;
  ::kill(std::stoi(*forked), SIGKILL);
  EXPECT_TRUE(isTaken) << "the forked child kept the lock of the holder that died";
}

}  // namespace
}  // namespace krsdk::test
