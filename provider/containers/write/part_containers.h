#pragma once

#include <cstdint>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/support/status.h"

// Writing into the parts of the split key that `carrier` holds. The caller holds the `CarrierLock` of `carrier`.
//
// A share is never overwritten: a part that holds another key in its place gives `NTE_BAD_KEYSET`.

namespace krsdk::csp {

/// `SetContainer` for a plan with new shares, which go into the parts before the container comes to depend on them.
/// `SCARD_W_WRONG_CHV` unless all the parts are at hand.
///
/// On a silent context and on the virtual reader the shares stay in the open container, for `carrier_sync`.
Status set_split_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Writes the shares with this index, of the signature key and then of the exchange key, into `part`.
Status carrier_sync(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, current_params& part,
                    std::uint32_t index);

}  // namespace krsdk::csp
