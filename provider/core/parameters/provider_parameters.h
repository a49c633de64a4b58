#pragma once

#include <cstdint>

#include "provider/core/container.h"
#include "provider/support/output_buffer.h"

namespace krsdk::csp {

// Both give `NTE_BAD_TYPE` for an unknown parameter, and `NTE_BAD_FLAGS` for flags that it does not take.

Status GetProvParam(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t parameter, OutputBuffer output,
                    std::uint32_t flags);

/// `NTE_BAD_DATA` if the parameter needs a value and `value` is null.
Status SetProvParams(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t parameter, const void* value,
                     std::uint32_t flags);

}  // namespace krsdk::csp
