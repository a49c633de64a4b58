#pragma once

#include "provider/keys/pairs/key_pair.h"

// A PUBLICKEYBLOB is the header, the bits of the point, the DER of the parameters, and x and y.

namespace krsdk::csp {

/// The blob of a pair that has its public key. `flags` may hold `CRYPT_NO_PARAMETERS` and `CRYPT_COMPRESSED_POINT`.
Expected<Bytes> ExportEllipticPublicKey(const CRYPT_KEY_PAIR& pair, std::uint32_t blob_type = PUBLICKEYBLOB,
                                        std::uint32_t flags = 0);

/// The same from its parts. Empty `parameters` are left out.
Expected<Bytes> b2e_EllipticPublicKey(ALG_ID algorithm, ByteView parameters, ByteView point,
                                      std::uint32_t blob_type = PUBLICKEYBLOB, std::uint32_t flags = 0);

/// The curve's OID for ECDSA and ECDH, and GostR3410-2012-PublicKeyParameters for the others.
Expected<Bytes> EncodeEllipticPublicKeyParameters(ALG_ID algorithm, const KeyParameters& parameters);

/// Decodes the parameters at the start of `input`, and moves `input` past them. They must agree with `known`, which
/// stands in for an ASN.1 NULL (`NTE_BAD_PUBLIC_KEY` if there is nothing to stand in).
Expected<KeyParameters> e2b_CERT_GR3410_PARAMETERS(ByteView& input, ALG_ID algorithm,
                                                   const KeyParameters* known = nullptr);

/// The public-only pair of a blob, which must have its exact length and a point of the curve's prime order.
Expected<KeyPairPtr> CreateKeyPair(ByteView blob, std::uint32_t flags = 0, const KeyParameters* known = nullptr);

}  // namespace krsdk::csp
