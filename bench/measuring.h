#pragma once

#include <string>

#include <benchmark/benchmark.h>

namespace krsdk::test {

/// Declares a row of the table: the time of one benchmark over that of another in the same run.
struct Ratio {
  enum class Kind {
    TimeAtMost,   ///< measured / reference
    RateAtLeast,  ///< reference / measured
  };

  Ratio(std::string what, std::string measured, std::string reference, Kind kind, double limit);
};

/// Declares a row that holds a benchmark's counter to a limit.
struct Bound {
  Bound(std::string what, std::string measured, std::string counter, double limit);
};

/// The counter that `PeakMemory` sets.
inline constexpr const char* kPeakGrowth = "peak MiB";

/// Reports by how much the process's resident memory has grown, at its peak, while this lived.
class PeakMemory {
 public:
  explicit PeakMemory(benchmark::State& state);
  PeakMemory(const PeakMemory&) = delete;
  PeakMemory& operator=(const PeakMemory&) = delete;
  ~PeakMemory();

 private:
  benchmark::State& state_;
  double start_;
};

/// Times `work`, and watches the memory meanwhile.
template <typename Work>
void measure(benchmark::State& state, Work work) {
  work();  // Whatever is set up on first use is not what is measured.
  const PeakMemory memory{state};
  for ([[maybe_unused]] const auto iteration : state) {
    work();
  }
}

/// A number of /proc/self/status, such as "VmRSS" in KiB or "Threads".
double processStatus(const std::string& field);

}  // namespace krsdk::test
