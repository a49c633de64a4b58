#pragma once

#include "provider/containers/write/write_set.h"
#include "provider/keys/hash/hash.h"

// Keys that are made and used on a functional carrier.

namespace krsdk::csp {

/// Has the carrier sign the value of `hash`.
Expected<Bytes> kcar_create_full_fkc_signature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_COMMON_HASH& hash,
                                               KeySpec key_spec);

/// Has the carrier take `material`, or generate a key if that is null. Gives the public key.
Expected<Bytes> kcar_fkc_create_user_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const NewKey& key,
                                         const CRYPT_KEY_MATERIAL* material);

}  // namespace krsdk::csp
