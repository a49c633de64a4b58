#pragma once

#include "provider/carriers/container/carrier_ref.h"
#include "provider/carriers/reader/api/key_api.h"
#include "provider/containers/load/carrier_key.h"

// Signatures by a key that lives on a functional carrier. Runs under a `CarrierLock`.
//
// `hash` is the carrier's own hash of the message, or null if it has made none.

namespace krsdk::csp {

/// r and then s, each little-endian. The signature is verified before it is handed out.
Expected<Bytes> generate_elliptic_signature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                            const CARRIER_KEY& key, const CarrierHash* hash, ByteView digest);

/// The RSASSA-PKCS1-v1_5 signature of a SHA-256 digest, most significant byte first.
Expected<Bytes> do_rsa_exptmod(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               const CARRIER_KEY& key, const CarrierHash* hash, ByteView digest);

}  // namespace krsdk::csp
