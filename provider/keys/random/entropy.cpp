#include "provider/keys/random/entropy.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/random.h"
#include "provider/algorithms/digest.h"
#include "provider/keys/random/sources/clocks.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// A ring word and its check word add up to this.
constexpr std::uint32_t kRingCheckSum = 0xA4093822;
constexpr int kRingRotation = 17;
constexpr std::string_view kExtractionPrefix = "Korvane provider: entropy extracted from the ring of its timings";

constexpr int kMeasurementsPerNibble = 4;

/// Reads until the reading differs from `previous`.
std::uint64_t next_reading(std::uint64_t (*read)(), std::uint64_t previous) {
  std::uint64_t reading = read();
  while (reading == previous) {
    reading = read();
  }
  return reading;
}

struct Moment {
  std::uint64_t seconds;
  std::uint64_t microseconds;
  std::uint64_t cycles;
};

Moment current_moment() {
  const std::uint64_t microseconds = calendar_nanoseconds() / 1000;
  return {microseconds / std::micro::den, microseconds % std::micro::den, next_reading(cycle_counter, cycle_counter())};
}

/// A tick of the calendar clock, and the sum of the cycle counts on either side of it.
struct Tick {
  std::uint64_t nanoseconds;
  std::uint64_t cycles;
};

Tick await_tick() {
  for (;;) {
    const std::uint64_t before = calendar_nanoseconds();
    const std::uint64_t cycles_before = cycle_counter();
    const std::uint64_t after = calendar_nanoseconds();
    const std::uint64_t cycles_after = cycle_counter();
    if (before != after) {
      return {after, cycles_before + cycles_after};
    }
  }
}

/// Adds the halves of `value` to each other until a nibble is left, so that every bit counts.
std::uint8_t fold_to_nibble(std::uint64_t value) {
  for (int half = 32; half >= 4; half /= 2) {
    const std::uint64_t low_bits = (std::uint64_t{1} << half) - 1;
    value = ((value >> half) + (value & low_bits)) % low_bits;
  }
  return static_cast<std::uint8_t>(value);
}

/// A process id alone could come back: a child may be given the id of a forebear that has ended since.
std::atomic<std::uint64_t> forks_seen{0};

std::uint8_t jitter_nibble() {
  std::uint8_t nibble = 0;
  for (int measurement = 0; measurement < kMeasurementsPerNibble; ++measurement) {
    const Tick first = await_tick();
    next_reading(calendar_nanoseconds, first.nanoseconds);
    const Tick second = await_tick();
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
    nibble ^= fold_to_nibble((second.cycles - first.cycles) ^ (second.nanoseconds - first.nanoseconds));
  }
  return nibble;
}

}  // namespace

Expected<SecretBytes> system_entropy(std::size_t size) {
  try {
    return randomSecret(size);
  } catch (const std::system_error& error) {
    return traced(NTE_FAIL, "getrandom failed: {}", error.code().value());
  }
}

// Registered at load, before any thread can fork: a child forked while another thread registered it in a static's first
// use would wait for that thread for ever.
[[maybe_unused]] const int counting =
    registerForkHandlers(nullptr, nullptr, [] { forks_seen.fetch_add(1, std::memory_order_relaxed); });

ProcessMark this_process() { return {::getpid(), forks_seen.load(std::memory_order_relaxed)}; }

std::uint64_t CoreGetCompoundTime() {
  const Moment now = current_moment();
  return now.cycles + (now.seconds << 32) + now.microseconds;
}

SecretBytes InitRootRandomSeed(std::size_t size) {
  SecretBytes seed{size};
  for (std::uint8_t& byte : seed.mutableView()) {
    byte = jitter_nibble();
    byte |= static_cast<std::uint8_t>(jitter_nibble() << 4);
  }
  return seed;
}

TimeRing::TimeRing() { checks_.fill(kRingCheckSum); }

TimeRing::~TimeRing() {
  wipe(words_.data(), sizeof(words_));
  wipe(checks_.data(), sizeof(checks_));
  wipe(&samples_, sizeof(samples_));
}

void TimeRing::add_sample() {
  const Moment now = current_moment();
  const std::size_t at = samples_++ % kWords;
  words_[at] = static_cast<std::uint32_t>(now.cycles + now.microseconds) ^ std::rotl(words_[at], kRingRotation);
  checks_[at] = kRingCheckSum - words_[at];
}

Expected<SecretBytes> TimeRing::extract() {
  if (!has_enough()) {
    return traced(NTE_FAIL, "dwTimeBufFills not enough!");
  }
  const auto adds_up = [](std::uint32_t word, std::uint32_t check) { return word + check == kRingCheckSum; };
  if (!std::ranges::equal(words_, checks_, adds_up)) {
    return traced(NTE_FAIL, "pdwTimeBuffer & pdwCheckTimeBuffer integrity check failed");
  }
  samples_ = 0;
  SecretBytes ring{sizeof(words_)};
  std::memcpy(ring.data(), words_.data(), sizeof(words_));
  return algorithms::digest(algorithms::DigestAlgorithm::Streebog256, {asBytes(kExtractionPrefix), ring.view()});
}

}  // namespace krsdk::csp
