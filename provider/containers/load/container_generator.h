#pragma once

#include "provider/containers/format/key_files.h"

// An open container has a generator of its own, which carries its randomness from one opening to the next: it is seeded
// from the mask file, and draws the masks of the next one. The caller holds the `CarrierLock`.

namespace krsdk::csp {

/// Adds `seed`, of at least 44 bytes, to the container's generator, which is made if need be.
Status init_prsg_in_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ByteView seed);
Status init_prsg_in_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                            const GostPrivateMasks& masks);

/// The same with a seed from the context's generator.
Status mix_into_carrier_generator(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Both seed the generator from one copy of the mask file, for a container whose keys lie elsewhere.
Status load_random(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, KeyFileCopy copy);
Status load_foreign_random(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, KeyFileCopy copy);

}  // namespace krsdk::csp
