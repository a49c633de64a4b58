#pragma once

#include "provider/core/container.h"
#include "provider/keys/key.h"

// The certificates that the context's container keeps beside its keys.

namespace krsdk::csp {

Expected<Bytes> kcar_get_certificate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec);

/// Stores the certificate of `key`, which must be the key that it names.
Status kcar_set_certificate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY& key, ByteView certificate);

}  // namespace krsdk::csp
