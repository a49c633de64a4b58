#pragma once

#include <cstdint>
#include <string_view>

#include <krsdk/csp/types.h>

#include "provider/core/container.h"

namespace krsdk::csp {

struct AcquireRequest {
  std::string_view container_name;
  std::string_view provider_name;  ///< Empty for the default provider of the type.
  std::uint32_t provider_type = 0;
  Flags<AcquireFlag> flags;
};

/// The handle of a new context; 0 once a container has been deleted.
Expected<HCRYPTPROV> CoreAcquireContext(const AcquireRequest& request);

}  // namespace krsdk::csp
