#include <gtest/gtest.h>

#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "sdk/time/time_manager.h"
#include "tests/support/fakes.h"
#include "tests/support/time_server.h"

namespace krsdk::test {
namespace {

double now() { return timeIntervalSince1970(KRSDK::now()); }

TEST(NetworkTime, FollowsOnlyAGenuineAnswerAndOnlyUntilReset) {
  constexpr std::uint64_t kAfterThe2036Wrap = 2'200'000'000;
  FixedClock::install(1000);
  TimeServer server;
  TimeManager::sync();

  const Bytes genuine = server.receive(kAfterThe2036Wrap);
  EXPECT_EQ(now(), 1000) << "a silent server holds nobody up";

  // Not our request's echo; a client's packet; an unsynchronised server; a kiss of death.
  for (const auto& [index, flip] : {std::pair{24, 1}, {0, 7}, {0, 0xC0}, {1, 2}}) {
    Bytes forged = genuine;
    forged[index] ^= flip;
    forged[32] = forged[40] = 0xF0;
    server.send(forged);
  }
  // A time before this code was written: 0x80000000 seconds after 1900, in 1968. One that no build lives to see: the
  // first of 2100, and the latest that the format can say, in 2104.
  constexpr std::uint64_t k2100 = (std::uint64_t{4'102'444'800} + 2'208'988'800) << 32;
  for (const std::uint64_t stamp : {std::uint64_t{0x80000000'00000000}, k2100, std::uint64_t{0x7fffffff'00000000}}) {
    Bytes outOfItsTime = genuine;
    for (const std::size_t receiveThenTransmit : {32, 40}) {
      storeBigEndian(MutableByteView{outOfItsTime}.subspan(receiveThenTransmit, 8), stamp);
    }
    server.send(outOfItsTime);
  }
  server.send(genuine);
  server.receive(0);  // The second request shows that the first answer has been taken.
  EXPECT_NEAR(now(), kAfterThe2036Wrap, 600);

  TimeManager::reset();
  EXPECT_EQ(now(), 1000);
  EXPECT_DOUBLE_EQ(TimeManager::discreteTimeInterval(30), 1000.0 / 30);
}

TEST(NetworkTime, IsNotThrownOffByAServerThatLeavesOutItsReceiveTime) {
  constexpr std::uint64_t kServerTime = 2'000'000'000;
  constexpr std::size_t kReceiveTimeOffset = 32;
  TimeServer server;
  TimeManager::sync();

  Bytes answer = server.receive(kServerTime);
  std::fill_n(&answer[kReceiveTimeOffset], sizeof(std::uint64_t), 0);
  server.send(answer);
  server.receive(0);
  EXPECT_NEAR(now(), kServerTime, 600);
}

}  // namespace
}  // namespace krsdk::test
