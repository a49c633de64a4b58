#pragma once

#include "provider/keys/hash/hash.h"
#include "provider/keys/pairs/key_pair.h"

// A signature is r and then s, each little-endian. The hash must be the one that goes with the key, or the result is
// `NTE_BAD_ALGID`.

namespace krsdk::csp {

/// Signs with the key in `slot`. A size query needs no PIN, and leaves the hash open.
Status SignHash(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_COMMON_HASH& hash, KeySpec slot,
                OutputBuffer output);

Status VerifySignature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_COMMON_HASH& hash, ByteView signature,
                       CRYPT_KEY& key);

}  // namespace krsdk::csp
