#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include <krsdk/secret_bytes.h>

#include "provider/support/status.h"

// Where unpredictable bytes come from when no random source is asked: the operating system, and timings.

namespace krsdk::csp {

/// The unit in which generators are seeded.
inline constexpr std::size_t kSeedBlockSize = 32;

/// From `getrandom`. `NTE_FAIL` if that is not to be had.
Expected<SecretBytes> system_entropy(std::size_t size);

/// Tells the process that runs apart from its forebears: a child that a fork made, or its own children in turn.
struct ProcessMark {
  pid_t process;
  std::uint64_t forks;  ///< That this process and its forebears have gone through since the provider was loaded.

  bool operator==(const ProcessMark&) const = default;
};

ProcessMark this_process();

/// The calendar time and the processor's cycle counter, in one word.
std::uint64_t CoreGetCompoundTime();

/// The jitter between the calendar clock and the cycle counter. Takes 8 ms for each byte.
SecretBytes InitRootRandomSeed(std::size_t size);

/// Collects the moments at which a generator takes its steps. They seed it later, so they are wiped as it goes.
class TimeRing {
 public:
  TimeRing();
  TimeRing(const TimeRing&) = delete;
  TimeRing& operator=(const TimeRing&) = delete;
  ~TimeRing();

  void add_sample();
  bool has_enough() const { return samples_ >= kSamplesNeeded; }
  /// One seed block. `NTE_FAIL` if there are too few new samples, or the ring is damaged.
  Expected<SecretBytes> extract();

 private:
  static constexpr std::size_t kWords = 12;
  static constexpr std::size_t kSamplesNeeded = 216;

  std::array<std::uint32_t, kWords> words_{};
  std::array<std::uint32_t, kWords> checks_{};
  std::size_t samples_ = 0;
};

constexpr std::size_t bytes_for_bits(std::size_t bits) { return (bits + 7) / 8; }

/// Clears what a little-endian number of `bytes_for_bits(bits)` bytes has beyond `bits`.
inline void clear_bits_from(MutableByteView number, std::size_t bits) {
  if (bits % 8 != 0) {
    number.back() &= static_cast<std::uint8_t>((1U << (bits % 8)) - 1);
  }
}

}  // namespace krsdk::csp
