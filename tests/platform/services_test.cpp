#include "platform/services.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include <krsdk/json.h>

#include "platform/base/files.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

namespace fs = std::filesystem;
using namespace platform;

TEST(AppEnvironment, PlacesItsFoldersByTheXDGRulesAndKeepsThemPrivate) {
  const fs::path sandbox = sandboxDirectory();
  setenv("HOME", (sandbox / "home").c_str(), 1);
  setenv("XDG_CACHE_HOME", "relative/cache", 1);  // The rules say to ignore it.

  EXPECT_EQ(app()->identifier(), "platform_test");
  EXPECT_EQ(app()->documentsDirectory(), sandbox / "data" / "platform_test");
  EXPECT_EQ(app()->cachesDirectory(), sandbox / "home" / ".cache" / "platform_test");
  EXPECT_FALSE(fs::exists(app()->documentsDirectory()));

  for (fs::path folder = documentsDirectory(); folder != sandbox; folder = folder.parent_path()) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
}

// Every log line reads the host's services, so a host's fork finds threads doing so.
TEST(Services, AChildForkedWhileAnotherThreadReadsThemReadsThemToo) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  EXPECT_TRUE(forkAmongWork(
      200,
      [] {
        for (int i = 0; i < 100; ++i) {
          static_cast<void>(systemLog());
        }
      },
      [](int) { EXPECT_NE(systemLog(), nullptr); }, 5));
}

// A host forks while a thread of its own holds a file's lock, and then ends without letting go, as a process that is
// killed does: the lock ends with it, though the child that outlives it has a copy of the descriptor that held it.
TEST(FileLock, EndsWithAHolderThatAForkedChildOutlives) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const fs::path file = sandboxDirectory() / "held.lock";
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const int outcome = runForked([&] {
    std::latch held{1};
    std::thread{[&] {
      const FileLock lock{file};
      held.count_down();
      std::latch{1}.wait();
    }}.detach();
    held.wait();
    const pid_t holder = ::getpid();
    if (::fork() == 0) {
      ::alarm(kForkedChildPatienceSeconds);
      while (::getppid() == holder) {
        std::this_thread::yield();
      }
      const FileLock lock{file};
      static_cast<void>(::write(channel[1], "locked", 6));
      ::_exit(0);
    }
  });
  ::close(channel[1]);
  std::string told(6, '\0');
  told.resize(std::max<ssize_t>(::read(channel[0], told.data(), told.size()), 0));
  ::close(channel[0]);
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(told, "locked") << "the child waited for ever for the lock of the process that had ended";
}

TEST(AppDefaults, ADamagedFileIsAnErrorAndIsLeftAsItIs) {
  appDefaults()->setValue("a", "1");
  appDefaults()->setValue("b", "2");
  appDefaults()->setValue("a", "3");
  EXPECT_EQ(appDefaults()->value("a"), "3");
  EXPECT_EQ(appDefaults()->value("b"), "2");
  EXPECT_EQ(appDefaults()->value("c"), std::nullopt);

  // Starting afresh would drop every value that the file held, among them the open verification sessions.
  const fs::path file = documentsDirectory() / "defaults.json";
  const Bytes damaged = toBytes(R"({"a":"3","b":)");
  replaceFile(file, damaged);
  EXPECT_THROW(appDefaults()->value("a"), DecodingError);
  EXPECT_THROW(appDefaults()->setValue("c", "4"), DecodingError);
  EXPECT_EQ(readFileIfPresent(file), damaged);
}

}  // namespace
}  // namespace krsdk::test
