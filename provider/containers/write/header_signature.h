#pragma once

#include "provider/containers/load/carrier_key.h"

// The elliptic signature of a header: r and then s, each little-endian and as long as a coordinate.

namespace krsdk::csp {

/// ECDSA on an ECDSA curve, else GOST R 34.10.
Expected<Bytes> create_signature_internal(CSP_CALL_CTX& call, CRYPT_PRSG& generator, LPCRYPT_PARAMS curve,
                                          const CRYPT_KEY_MATERIAL& private_key, ByteView digest);

/// `NTE_BAD_KEY` unless the signature is valid. ECDSA takes the digest in either byte order.
Status check_signature_internal(LPCRYPT_PARAMS curve, ByteView public_key, ByteView digest, ByteView signature);

}  // namespace krsdk::csp
