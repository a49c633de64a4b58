#pragma once

#include <cstdint>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/support/status.h"

// Writing into the parts of the split key that `carrier` holds. The caller holds the `CarrierLock` of `carrier`.

namespace krsdk::csp {

/// Writes the shares with this index, of the signature key and then of the exchange key, into `part`.
Status carrier_sync(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, current_params& part,
                    std::uint32_t index);

/// The same for every part. `SCARD_W_WRONG_CHV` unless all of them are at hand.
Status synchronize_all_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Stores the header of a virtual container in one of its parts.
Status write_nk2_extension(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                           current_params& part, std::uint32_t index);

}  // namespace krsdk::csp
