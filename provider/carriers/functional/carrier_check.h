#pragma once

#include "provider/carriers/container/carrier_ref.h"
#include "provider/support/status.h"

namespace krsdk::csp {

/// Makes sure that a removable carrier is still in its reader, and asks for it if not. Runs under a `CarrierLock`.
Status int_kcar_check_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
