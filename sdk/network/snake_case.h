#pragma once

#include <krsdk/json.h>

namespace krsdk {

/// "osName" becomes "os_name", "deviceID" "device_id", and, since the first letter never ends a run of capitals, "SSID"
/// becomes "s_sid".
std::string snakeCased(std::string_view key);

/// `value` with the keys of all its objects, at any depth, in snake case.
Json withSnakeCaseKeys(const Json& value);

}  // namespace krsdk
