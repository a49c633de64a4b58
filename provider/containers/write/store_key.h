#pragma once

#include "provider/containers/write/write_set.h"

namespace krsdk::csp {

/// Writes a key into the container, beside its other key or in place of the one of the same spec. Takes the lock.
///
/// A key pair may replace any other of its algorithm. A master key may replace only itself or one that is
/// `Rewritable`; otherwise `NTE_BAD_KEYSET`.
Status kcar_set_material(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                         const CRYPT_KEY_MATERIAL& material, const NewKey& key);

enum class KeyOrigin {
  New,
  Copy,  ///< From another carrier: it may replace only itself.
};

Status kcar_set_material_set_protection(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                        const CRYPT_KEY_MATERIAL& material, const NewKey& key, KeyOrigin origin);

/// Puts the creation of a key on record in the trace.
void log_create_key_info(current_params& carrier, const NewKey& key);

}  // namespace krsdk::csp
