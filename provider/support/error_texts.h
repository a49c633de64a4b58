#pragma once

#include <cstdint>
#include <string_view>

#include "provider/support/status.h"

// What the system says of its error codes, to people.

namespace krsdk::csp {

/// The text for `code`, in the window language. `ERROR_RESOURCE_NOT_PRESENT` for a code that has none.
Expected<std::string_view> support_error_text(std::uint32_t code);

}  // namespace krsdk::csp
