#include "sdk/transactions/concurrent_map.h"

#include <atomic>
#include <latch>

#include <gmock/gmock.h>

#include "platform/base/background.h"

namespace krsdk::test {
namespace {

void awaitCancellation() {
  while (sleepUnlessCancelled(std::chrono::hours{1})) {
  }
}

TEST(ConcurrentMap, YieldsInTheOrderOfFinishing) {
  // The third input starts only once the second has been collected.
  std::latch thirdStarted{1};
  const auto outputs = concurrentMap(std::vector{1, 2, 3}, 2, [&](int input) {
    if (input == 1) {
      thirdStarted.wait();
    } else if (input == 3) {
      thirdStarted.count_down();
    }
    return input;
  });
  EXPECT_THAT(outputs, testing::UnorderedElementsAre(1, 2, 3));
  EXPECT_EQ(outputs.at(0), 2);
}

TEST(ConcurrentMap, TheFirstFailureStartsNoMoreAndIsThrownAfterTheRestHaveEnded) {
  std::latch allRunning{3};
  std::atomic<int> cancelled = 0;
  const auto work = [&](std::size_t position) {
    ASSERT_LT(position, 3);
    allRunning.arrive_and_wait();
    if (position == 1) {
      throw std::domain_error{"first"};
    }
    awaitCancellation();
    ++cancelled;
    checkCancellation();
  };
  EXPECT_THROW(concurrentForEach(25, 3, work), std::domain_error);
  EXPECT_EQ(cancelled, 2);
}

TEST(ConcurrentMap, PassesTheCallersCancellationOn) {
  const auto task = startTask([] {
    concurrentForEach(2, kMaxConcurrentTasks, [](std::size_t) {
      awaitCancellation();
      checkCancellation();
    });
  });
  task.cancel();
  EXPECT_THROW(task.get(), CancellationError);
}

}  // namespace
}  // namespace krsdk::test
