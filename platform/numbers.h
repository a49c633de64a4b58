#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace krsdk {

/// Nothing unless `value` is a whole number that fits. A plain cast of any other value would be undefined.
inline std::optional<std::int64_t> exactInteger(double value) {
  constexpr double kLimit = 0x1p63;
  if (value >= -kLimit && value < kLimit && std::trunc(value) == value) {
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

}  // namespace krsdk
