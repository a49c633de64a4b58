#pragma once

#include "provider/carriers/container/carrier_ref.h"
#include "provider/containers/format/header_schema.h"
#include "provider/support/status.h"

// Keys that are split into parts, each kept in a container of its own.

namespace krsdk::csp {

/// The parts of a split key that are at hand.
struct PartDescription;

/// The split as a header lists it, with the names of the parts.
Expected<GostKeyPartInfo> pack_part_of(const PartDescription& parts);

/// Collects enough parts, and rebuilds the keys from them. Runs under a `CarrierLock`.
Status verify_nk_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
