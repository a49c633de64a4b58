#pragma once

#include <optional>
#include <string>

namespace krsdk {

/// The content of a file of the resources bundle: nothing if there is no such file, empty if it cannot be read.
std::optional<std::string> readResource(const std::string& name);

}  // namespace krsdk
