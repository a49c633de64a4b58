#include "sdk/storage/user_work_lock.h"

#include <fcntl.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

constexpr int kRounds = 200;

/// Work that goes wrong if two do it at once: it counts in a file, and a marker file shows overlaps.
void countUnderLock(int rounds) {
  const std::filesystem::path counter = sandboxDirectory() / "count";
  const std::filesystem::path inside = sandboxDirectory() / "inside";
  const KRUser user{.userID = "user", .internal = {.storageID = "entry"}};
  for (int round = 0; round < rounds; ++round) {
    const UserWorkLock lock{user};
    const FileDescriptor marker{::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode)};
    EXPECT_TRUE(marker) << "two hold the lock at once";
    int count = 0;
    std::ifstream{counter} >> count;
    {
      const UserWorkLock nested{user};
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
  const KRUser user{.userID = "user", .internal = {.storageID = "entry"}};
  // Each child forks as the parent's thread takes and lets go of the lock, quickly and often, or holds it.
  const auto round = [&] {
    for (int taken = 0; taken < 20; ++taken) {
      const UserWorkLock lock{user};
    }
    countUnderLock(1);
  };
  EXPECT_TRUE(forkAmongWork(kForks, round, [](int) { countUnderLock(2); }));
}

}  // namespace
}  // namespace krsdk::test
