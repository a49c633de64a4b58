#pragma once

#include <exception>
#include <string>

namespace krsdk {

/// What names a failure to a developer in a log line: its type and code, which read the same in any language, such as
/// "KRError(code: 6)". An error of no type of the SDK's gives its `what()`.
std::string textForm(const std::exception& error);

}  // namespace krsdk
