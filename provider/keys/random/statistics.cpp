#include "provider/keys/random/statistics.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/base/byte_order.h"

namespace krsdk::csp {
namespace {

/// Chi-square with 15 degrees of freedom at 1%.
constexpr double kChiSquareLimit = 30.57;
/// The normal distribution's two-sided quantiles.
constexpr double kOnePercentDeviations = 2.576;
constexpr double kFifthOfPercentDeviations = 3.090232;

}  // namespace

bool NibbleCounts::look_uniform() const {
  double total = 0;
  double squares = 0;
  for (const double count : counts_) {
    total += count;
    squares += count * count;
  }
  return static_cast<double>(counts_.size()) * squares / total - total < kChiSquareLimit;
}

bool TestStatRawBuf(ByteView bytes) {
  NibbleCounts counts;
  for (const std::uint8_t byte : bytes) {
    counts.add(byte);
    counts.add(byte >> 4);
  }
  return counts.look_uniform();
}

bool passes_bit_tests(std::span<const std::uint8_t, kBitTestSampleSize> sample) {
  double ones = 0;
  double runs = 1;
  std::uint64_t previous_bit = sample.front() >> 7;
  for (std::size_t at = 0; at < sample.size(); at += sizeof(std::uint64_t)) {
    const auto word = loadBigEndian<std::uint64_t>(sample.subspan(at));
    ones += std::popcount(word);
    runs += std::popcount(word ^ (word >> 1 | previous_bit << 63));
    previous_bit = word & 1;
  }
  const double bits = 8 * kBitTestSampleSize;
  const double expected_runs = 2 * ones * (bits - ones) / bits;
  return std::abs(2 * ones - bits) <= kOnePercentDeviations * std::sqrt(bits) &&
         std::abs(runs - expected_runs) * std::sqrt(bits) <= kOnePercentDeviations * expected_runs;
}

bool passes_runs_test(ByteView bytes, std::size_t first, std::size_t step) {
  const auto bit_at = [&](std::size_t at) { return bytes[at / 8] >> (7 - at % 8) & 1; };
  double bits = 0;
  double ones = 0;
  double runs = 0;
  for (std::size_t at = first; at < 8 * bytes.size(); at += step) {
    bits += 1;
    ones += bit_at(at);
    runs += at == first || bit_at(at) != bit_at(at - step) ? 1 : 0;
  }
  const double expected = 2 * ones * (bits - ones) / bits + 1;
  const double variance = (expected - 2) * (expected - 1) / (bits - 1);
  return std::abs(runs - expected) <= kFifthOfPercentDeviations * std::sqrt(variance);
}

double empirical_entropy(std::span<const std::uint32_t> samples) {
  std::map<std::uint32_t, double> counts;
  for (const std::uint32_t sample : samples) {
    counts[sample] += 1;
  }
  double entropy = 0;
  for (const auto& [value, count] : counts) {
    const double frequency = count / static_cast<double>(samples.size());
    entropy -= frequency * std::log2(frequency);
  }
  return entropy;
}

}  // namespace krsdk::csp
