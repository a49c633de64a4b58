#pragma once

#include <krsdk/csp/carrier_callbacks.h>

#include "provider/support/status.h"

namespace krsdk::csp {

/// Shows the user a message from a reader module.
Status Carrier_ShowMessage(const CallerRecord& caller, const CarrierMessage& message);

}  // namespace krsdk::csp
