#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>

#include <fmt/core.h>

#include <krsdk/task.h>

#include "bench/measuring.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

constexpr double kKiBPerMiB = 1024;

/// The best of a benchmark's repetitions: whatever else the machine does can only add time.
struct Outcome {
  double seconds = std::numeric_limits<double>::infinity();
  std::map<std::string, double> counters;  ///< The worst of each.
};

using Outcomes = std::map<std::string, Outcome>;

/// Each prints itself, if its benchmarks have run.
std::vector<std::function<void(const Outcomes&)>>& rows() {
  static std::vector<std::function<void(const Outcomes&)>> all;
  return all;
}

void printRow(std::string_view what, std::string_view time, std::string_view memory, double value, bool atLeast,
              double limit) {
  const bool met = atLeast ? value >= limit : value <= limit;
  fmt::print("{:<72} {:>10} {:>9} {:>7.2f}  {} {:<5} {}\n", what, time, memory, value, atLeast ? ">=" : "<=", limit,
             met ? "ok" : "SHORT");
}

class TableReporter final : public benchmark::BenchmarkReporter {
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) {
        continue;
      }
      const std::string& threads = run.run_name.threads;
      Outcome& outcome =
          outcomes_[run.run_name.function_name + (threads.empty() || threads == "threads:1" ? "" : "/" + threads)];
      outcome.seconds = std::min(outcome.seconds, run.real_accumulated_time / static_cast<double>(run.iterations));
      for (const auto& [name, counter] : run.counters) {
        outcome.counters[name] = std::max<double>(outcome.counters[name], counter);
      }
    }
  }

  void Finalize() override {
    fmt::print("{:<72} {:>10} {:>9} {:>7}  {}\n", "", "time", kPeakGrowth, "result", "goal");
    for (const auto& print : rows()) {
      print(outcomes_);
    }
  }

  Outcomes outcomes_;
};

}  // namespace

Ratio::Ratio(std::string what, std::string measured, std::string reference, Kind kind, double limit) {
  rows().emplace_back([=](const Outcomes& outcomes) {
    if (outcomes.contains(measured) && outcomes.contains(reference)) {
      const Outcome& outcome = outcomes.at(measured);
      const double ratio = outcome.seconds / outcomes.at(reference).seconds;
      const bool rate = kind == Kind::RateAtLeast;
      printRow(what, fmt::format("{:.4g} ms", outcome.seconds * 1000),
               fmt::format("+{:.1f}", outcome.counters.at(kPeakGrowth)), rate ? 1 / ratio : ratio, rate, limit);
    }
  });
}

Bound::Bound(std::string what, std::string measured, std::string counter, double limit) {
  rows().emplace_back([=](const Outcomes& outcomes) {
    if (outcomes.contains(measured)) {
      printRow(what, "", "", outcomes.at(measured).counters.at(counter), false, limit);
    }
  });
}

double processStatus(const std::string& field) {
  std::ifstream status{"/proc/self/status"};
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ':')) {
      return std::stod(line.substr(field.size() + 1));
    }
  }
  throw std::runtime_error{"No " + field + " in the process's status"};
}

PeakMemory::PeakMemory(benchmark::State& state) : state_{state} {
  constexpr int kResetPeak = 5;
  std::ofstream{"/proc/self/clear_refs"} << kResetPeak;
  start_ = processStatus("VmHWM");
}

PeakMemory::~PeakMemory() { state_.counters[kPeakGrowth] = (processStatus("VmHWM") - start_) / kKiBPerMiB; }

}  // namespace krsdk::test

int main(int argc, char** argv) {
  const krsdk::test::Sandbox sandbox;
  benchmark::Initialize(&argc, argv);
  krsdk::test::TableReporter table;
  benchmark::RunSpecifiedBenchmarks(&table);
  krsdk::waitForBackgroundWork();
}
