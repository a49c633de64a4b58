#pragma once

#include "provider/algorithms/curve.h"
#include "provider/keys/material/key_material.h"

// The public key of a private one: x and then y of K times the base point, each little-endian.
//
// `NTE_BAD_LEN` if the key is not as long as the curve's scalars; `NTE_BAD_KEYSET_PARAM` unless its mask is `MULGFQ`
// over the curve's order.

namespace krsdk::csp {

/// Multiplies by the masked value and then by the inverse of the mask, so that the scalar itself is never formed.
Expected<Bytes> EllipticTabMultiple_KeyMaterial(const algorithms::Curve& curve, const CRYPT_KEY_MATERIAL& material);

/// The same; the mask, having been used, is then renewed.
Expected<Bytes> CreatePublicKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CRYPT_KEY_MATERIAL& material,
                                        const algorithms::Curve& curve);

}  // namespace krsdk::csp
