#pragma once

#include <optional>
#include <string_view>

namespace krsdk {

/// Seconds since 1970 of "31.12.2030", "2030-12-31", "2030-12-31+03:00" or "2030-12-31T10:00:00+03:00". A date without
/// an offset is midnight in the device's time zone.
std::optional<double> parseDate(std::string_view text);

}  // namespace krsdk
