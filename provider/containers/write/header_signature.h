#pragma once

#include "provider/containers/load/carrier_key.h"

// The signature of a header. An elliptic one is r and then s, each little-endian and as long as a coordinate.

namespace krsdk::csp {

/// The hash of a header that this primary key signs, or that stands in for the signature where it is a master key.
/// 0 for Ed25519, which signs the header itself.
ALG_ID header_hash_algorithm(ALG_ID key);

/// `NTE_BAD_KEY` unless `key` has made the signature.
Status check_header_signature(const CARRIER_KEY& key, ByteView signed_part, ByteView signature);

/// ECDSA on an ECDSA curve, else GOST R 34.10.
Expected<Bytes> create_signature_internal(CSP_CALL_CTX& call, CRYPT_PRSG& generator, LPCRYPT_PARAMS curve,
                                          const CRYPT_KEY_MATERIAL& private_key, ByteView digest);

/// `NTE_BAD_KEY` unless the signature is valid. ECDSA takes the digest in either byte order.
Status check_signature_internal(LPCRYPT_PARAMS curve, ByteView public_key, ByteView digest, ByteView signature);

}  // namespace krsdk::csp
