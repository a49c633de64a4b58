#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "provider/support/status.h"

namespace krsdk::csp {

inline constexpr std::chrono::milliseconds kScriptTimeLimit{5000};

/// Runs a program, one at a time and never through a shell, and gives the non-empty lines of the first 1024 bytes of
/// its output. A non-zero exit status is the error. One that outlasts `limit` is killed: `SCARD_E_TIMEOUT`.
Expected<std::vector<std::string>> run_script(const std::string& path, const std::string& command,
                                              const std::string& argument,
                                              std::chrono::milliseconds limit = kScriptTimeLimit);

}  // namespace krsdk::csp
