#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <krsdk/bytes.h>

// Tests that random data passes, and that a stuck or biased source fails.

namespace krsdk::csp {

/// How often each value of a nibble has occurred.
class NibbleCounts {
 public:
  /// Takes the low four bits.
  void add(unsigned nibble) { ++counts_[nibble % counts_.size()]; }

  /// The chi-square test at the 1% level.
  bool look_uniform() const;

 private:
  std::array<std::uint32_t, 16> counts_{};
};

/// The nibble test over both halves of every byte.
bool TestStatRawBuf(ByteView bytes);

inline constexpr std::size_t kBitTestSampleSize = 71680;

/// The monobit test and the runs test, each at the 1% level.
bool passes_bit_tests(std::span<const std::uint8_t, kBitTestSampleSize> sample);

/// The runs test, at the 0.2% level, over every `step`th bit from bit `first` on. A byte's top bit comes first.
bool passes_runs_test(ByteView bytes, std::size_t first, std::size_t step);

/// The Shannon entropy of one sample, in bits, by the frequencies that were observed.
double empirical_entropy(std::span<const std::uint32_t> samples);

}  // namespace krsdk::csp
