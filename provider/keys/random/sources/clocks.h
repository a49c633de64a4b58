#pragma once

#include <cstdint>

// The two clocks from which every timing of a generator is taken.

namespace krsdk::csp {

/// The processor's own, or the monotonic clock where it offers none.
std::uint64_t cycle_counter();

/// The real clock, whatever clock the host has given the SDK.
std::uint64_t calendar_nanoseconds();

}  // namespace krsdk::csp
