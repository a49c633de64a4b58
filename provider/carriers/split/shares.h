#pragma once

#include "provider/carriers/split/split_key.h"
#include "provider/containers/load/carrier_key.h"

// From a key to its shares, and back. Runs under the `CarrierLock` of the split container.

namespace krsdk::csp {

/// Whether a share of the key fits into a part.
bool fits_into_parts(const CARRIER_KEY& key);

/// Gives every entry of `split` a new share of a loaded key. No container is written.
Status split_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CARRIER_KEY& key, PartDescription& split);

/// Authenticates to `part`, and reads its share.
Expected<CRYPT_KEY_MATERIAL> load_share(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& part,
                                        KeySpec key_spec);

/// Rebuilds the keys from the parts at hand and, unless the context is silent, from those that the header names.
/// `SCARD_W_WRONG_CHV` if there are too few, `NTE_BAD_KEY` if they do not give the keys that the header describes.
Status verify_nk_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
