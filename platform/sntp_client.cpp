#include "platform/sntp_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/base/background.h"
#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "platform/base/ownership.h"
#include "platform/base/random.h"

namespace krsdk::platform {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;
using Timestamp = std::array<std::uint8_t, 8>;

constexpr Seconds kAnswerTimeout{3};

/// RFC 4330 section 4.
struct Packet {
  std::uint8_t leapVersionMode;
  std::uint8_t stratum;
  std::array<std::uint8_t, 22> unused;
  Timestamp originate;
  Timestamp receive;
  Timestamp transmit;
};
static_assert(sizeof(Packet) == 48);

constexpr std::uint8_t kVersion4Client = 0b00'100'011;
constexpr std::uint8_t kModeMask = 0b111;
constexpr std::uint8_t kModeServer = 4;
constexpr std::uint8_t kLeapUnsynchronized = 0b11'000'000;
constexpr std::uint8_t kMaxStratum = 15;

struct Sample {
  Date bootTime;
  Seconds roundTrip;
};

/// Goes on while the device sleeps.
Seconds uptime() {
  timespec time{};
  clock_gettime(CLOCK_BOOTTIME, &time);
  return std::chrono::seconds{time.tv_sec} + std::chrono::nanoseconds{time.tv_nsec};
}

Date dateOf(const Timestamp& timestamp) {
  constexpr double kFrom1900To1970 = 2208988800;
  constexpr double kEra = 0x1p32;
  const double seconds = static_cast<double>(loadBigEndian<std::uint64_t>(timestamp)) / kEra;
  // The count wraps in 2036: with the top bit clear it is of the second era (RFC 4330 section 3).
  return dateSince1970(seconds + (seconds < kEra / 2 ? kEra : 0) - kFrom1900To1970);
}

bool answers(const Packet& answer, const Packet& request) {
  return answer.originate == request.transmit && (answer.leapVersionMode & kModeMask) == kModeServer &&
         (answer.leapVersionMode & kLeapUnsynchronized) != kLeapUnsynchronized && answer.stratum != 0 &&
         answer.stratum <= kMaxStratum && answer.transmit != Timestamp{};
}

/// Whether `socket` became readable before the deadline and before the job was cancelled.
bool awaitDatagram(int socket, Seconds deadline) {
  const FileDescriptor cancelled{eventfd(0, EFD_CLOEXEC)};
  const std::stop_callback wake{currentCancellation(), [&] { eventfd_write(cancelled.get(), 1); }};
  const auto millisecondsLeft = [&] { return std::max(0, static_cast<int>((deadline - uptime()) / 1ms)); };
  pollfd events[] = {{socket, POLLIN}, {cancelled.get(), POLLIN}};
  return millisecondsLeft() > 0 && TEMP_FAILURE_RETRY(poll(events, std::size(events), millisecondsLeft())) > 0 &&
         events[1].revents == 0;
}

std::optional<Sample> takeSample(const addrinfo& address, Date earliest, Date latest) {
  Packet request{kVersion4Client};
  fillRandom(request.transmit);  // The server only echoes it, so it can be a value that a forger cannot guess.

  const FileDescriptor socket{::socket(address.ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  const Seconds sent = uptime();
  if (!socket || connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0 ||
      send(socket.get(), &request, sizeof request, 0) < 0) {
    return std::nullopt;
  }
  while (awaitDatagram(socket.get(), sent + kAnswerTimeout)) {
    Packet answer{};
    const ssize_t size = recv(socket.get(), &answer, sizeof answer, 0);
    const Seconds received = uptime();
    if (size < 0) {
      break;
    }
    if (size == sizeof answer && answers(answer, request) && dateOf(answer.transmit) >= earliest &&
        dateOf(answer.transmit) <= latest) {
      // Whatever the server says, it cannot have held the request for longer than we waited, or for less than no time.
      const Seconds waited = received - sent;
      const Seconds roundTrip =
          waited - std::clamp(dateOf(answer.transmit) - dateOf(answer.receive), Seconds{}, waited);
      return Sample{dateOf(answer.transmit) + roundTrip / 2 - received, roundTrip};
    }
  }
  return std::nullopt;
}

Owned<addrinfo, freeaddrinfo> resolve(std::string host) {
  std::string port = "123";
  // An IPv6 address has colons of its own, and goes in brackets before a port.
  if (const std::size_t colon = host.rfind(':');
      colon != std::string::npos && (host.find(':') == colon || host[colon - 1] == ']')) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  std::erase_if(host, [](char c) { return c == '[' || c == ']'; });

  const addrinfo hints{.ai_flags = AI_NUMERICSERV, .ai_socktype = SOCK_DGRAM};
  addrinfo* addresses = nullptr;
  return Owned<addrinfo, freeaddrinfo>{getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses) == 0 ? addresses
                                                                                                        : nullptr};
}

}  // namespace

void SntpClient::sync(std::string server, int samples) {
  std::stop_source stop;
  state_.update([&](State& state) { std::exchange(state.running, stop).request_stop(); });
  runInBackground([this, server = std::move(server), samples] { measure(server, samples); }, JobKind::Service, stop);
}

void SntpClient::measure(const std::string& server, int samples) {
  const auto addresses = resolve(server);
  const addrinfo* address = addresses.get();
  Seconds shortest = Seconds::max();
  for (int i = 0; address && i < samples; ++i) {
    checkCancellation();
    // The quickest exchange leaves the least room for error.
    if (const auto sample = takeSample(*address, earliest_, latest_); sample && sample->roundTrip < shortest) {
      shortest = sample->roundTrip;
      state_.update([&](State& state) {
        checkCancellation();  // Under the lock, so that no answer outlives a reset.
        state.bootTime = sample->bootTime;
      });
    }
    address = address->ai_next ? address->ai_next : addresses.get();
  }
}

std::optional<Date> SntpClient::now() const {
  const auto bootTime = state_.load().bootTime;
  return bootTime ? std::optional{*bootTime + uptime()} : std::nullopt;
}

void SntpClient::reset() {
  state_.update([](State& state) {
    state.running.request_stop();
    state.bootTime.reset();
  });
}

}  // namespace krsdk::platform
