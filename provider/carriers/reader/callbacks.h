#pragma once

#include <krsdk/csp/carrier_callbacks.h>

#include "provider/support/status.h"

namespace krsdk::csp {

/// What every connected carrier's module is given.
const CARRIER_PROVIDER_CALLBACKS& provider_callbacks();

/// Hands a value to a module. The length is always set; without bytes that is all.
Status give_to_module(ByteBuffer& output, ByteView value);

}  // namespace krsdk::csp
