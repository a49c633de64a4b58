#pragma once

#include <chrono>

namespace krsdk {

/// A moment in time. It counts seconds in a double, so no number that a server sends can overflow it.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

constexpr double timeIntervalSince1970(Date date) { return date.time_since_epoch().count(); }
constexpr Date dateSince1970(double seconds) { return Date{Date::duration{seconds}}; }

}  // namespace krsdk
