#pragma once

#include <cstdlib>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace krsdk::test {

/// Names the schedule run to play again, such as disk-17 or gost-online-17. A run's name fixes each worker's calls, not
/// how the workers interleave.
inline constexpr std::string_view kScheduleReplayVariable = "KRSDK_SCHEDULE";

/// Plays the run that the replay variable names, as `play(run, serial)`, or skips the test where it names none that
/// `parse` reads.
template <typename Parse, typename Play>
void replayNamedRun(Parse parse, Play play, bool serial) {
  const char* name = std::getenv(kScheduleReplayVariable.data());
  const auto run = name != nullptr ? std::optional{parse(name)} : std::nullopt;
  if (!run) {
    GTEST_SKIP() << "Set " << kScheduleReplayVariable << " to the name of a run";
  }
  play(*run, serial);
}

}  // namespace krsdk::test
