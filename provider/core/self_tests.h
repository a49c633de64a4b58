#pragma once

#include <atomic>
#include <span>
#include <string_view>

#include "provider/support/status.h"

namespace krsdk::csp {

struct SelfTest {
  std::string_view name;
  bool (*passes)();
};

/// The published known answers of the algorithms on which stored keys and signatures depend.
std::span<const SelfTest> known_answer_tests();

/// The verdict that gates every operation of a provider.
class SelfTests {
 public:
  /// Runs the tests. Their verdict holds until the next run.
  Status run(std::span<const SelfTest> tests = known_answer_tests());

  /// For a failure that no later run makes good.
  void fail_for_good() { broken_ = true; }

  /// `NTE_PROVIDER_DLL_FAIL` unless the last run passed.
  Status verdict() const { return passed_ && !broken_ ? ERROR_SUCCESS : NTE_PROVIDER_DLL_FAIL; }

 private:
  std::atomic<bool> passed_ = false;
  std::atomic<bool> broken_ = false;
};

/// Repeats the tests in the background until the process exits. `tests` must live that long.
void start_tester(SelfTests& tests);

}  // namespace krsdk::csp
