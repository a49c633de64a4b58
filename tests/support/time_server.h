#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include <krsdk/facade.h>

#include "platform/base/byte_order.h"
#include "platform/base/files.h"

namespace krsdk::test {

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

}  // namespace krsdk::test
