#include "platform/services.h"

#include <cstdlib>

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
