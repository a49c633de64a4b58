#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/provider_test.h"

namespace {

/// How many more bytes the system gives before it fails.
std::size_t entropyLeft = SIZE_MAX;

}  // namespace

extern "C" ssize_t getrandom(void* buffer, std::size_t size, unsigned flags) {
  if (size > entropyLeft) {
    errno = ENOSYS;
    return -1;
  }
  entropyLeft -= size;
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

}  // namespace
}  // namespace krsdk::test
