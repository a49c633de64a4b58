#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "sdk/time/time_manager.h"
#include "tests/support/fakes.h"

namespace krsdk::test {
namespace {

/// A loopback NTP server that the test drives, one packet at a time.
class TimeServer {
 public:
  TimeServer() {
    sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    KRSDK::setTimeServer("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  }

  /// Waits for a request and makes the right answer to it.
  Bytes receive(std::uint64_t secondsSince1970) {
    Bytes packet(48);
    socklen_t size = sizeof client_;
    EXPECT_EQ(recvfrom(socket_.get(), packet.data(), packet.size(), 0, &client_, &size), 48);
    const auto time = bigEndianBytes((secondsSince1970 + 2208988800) << 32);
    return concat(Bytes{0x24, 2}, Bytes(22), ByteView{packet}.last(8), time, time);
  }

  void send(const Bytes& packet) { sendto(socket_.get(), packet.data(), packet.size(), 0, &client_, sizeof client_); }

 private:
  FileDescriptor socket_{socket(AF_INET, SOCK_DGRAM, 0)};
  sockaddr client_{};
};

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
  server.send(genuine);
  server.receive(0);  // The second request shows that the first answer has been taken.
  EXPECT_NEAR(now(), kAfterThe2036Wrap, 600);

  TimeManager::reset();
  EXPECT_EQ(now(), 1000);
  EXPECT_DOUBLE_EQ(TimeManager::discreteTimeInterval(30), 1000.0 / 30);
}

TEST(NetworkTime, IsNotThrownOffByAServerThatLeavesOutItsReceiveTime) {
  constexpr std::uint64_t kServerTime = 1'700'000'000;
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
