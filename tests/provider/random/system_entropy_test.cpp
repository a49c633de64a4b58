#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "provider/keys/random/seeding.h"
#include "provider/keys/random/sources/clocks.h"
#include "provider/support/config.h"
#include "tests/support/provider_test.h"

namespace {

/// How many more bytes the system gives before it fails.
std::size_t entropyLeft = SIZE_MAX;
bool entropyIsZeros = false;

/// Both clocks move on by one with every reading.
std::uint64_t readings = 0;

}  // namespace

std::uint64_t krsdk::csp::cycle_counter() { return ++readings; }
std::uint64_t krsdk::csp::calendar_nanoseconds() { return ++readings; }

extern "C" ssize_t getrandom(void* buffer, std::size_t size, unsigned flags) {
  if (size > entropyLeft) {
    errno = ENOSYS;
    return -1;
  }
  entropyLeft -= size;
  if (entropyIsZeros) {
    std::memset(buffer, 0, size);
    return static_cast<ssize_t>(size);
  }
  return ::syscall(SYS_getrandom, buffer, size, flags);
}

namespace krsdk::test {
namespace {

using namespace csp;

TEST(SystemEntropy, TheRootGeneratorDoesNotStartOnTimingsAlone) {
  Provider provider;
  CSP_CALL_CTX call{provider};
  entropyLeft = 31;
  EXPECT_STATUS(CreateRootPRSG(call), NTE_FAIL);
  EXPECT_TRUE(call.critical_error);
  EXPECT_STATUS(draw_from_root(call, 1), NTE_FAIL);

  entropyLeft = SIZE_MAX;
  EXPECT_OK(CreateRootPRSG(call));
}

TEST(SystemEntropy, TwoFirstLaunchesAtTheSameMomentMakeDifferentKeys) {
  const auto keysOfAFirstLaunch = [] {
    (void)support_registry_delete_section(R"(\local\Random)");
    readings = 0;
    Provider provider;
    CSP_CALL_CTX call{provider};
    CRYPT_PRSG generator{0, 1};
    EXPECT_OK(CreateRootPRSG(call));
    EXPECT_OK(InitFromRootPRSG(call, generator));
    const SecretBytes sessionKey = valueOf(random_secret(call, generator, 32));
    return std::pair{sessionKey, valueOf(DUDUInitRSG(call, generator, {.silent = true}, 255))};
  };
  const auto first = keysOfAFirstLaunch();
  const auto second = keysOfAFirstLaunch();
  EXPECT_NE(first.first, second.first);
  EXPECT_NE(first.second, second.second);

  entropyIsZeros = true;
  EXPECT_TRUE(keysOfAFirstLaunch() == keysOfAFirstLaunch()) << "Nothing else may have told the launches apart";
}

}  // namespace
}  // namespace krsdk::test
