#include "provider/keys/material/public_key.h"

#include <algorithm>

#include "provider/algorithms/modular.h"

namespace krsdk::csp {

Expected<Bytes> EllipticTabMultiple_KeyMaterial(const algorithms::Curve& curve, const CRYPT_KEY_MATERIAL& material) {
  if (material.size() != curve.size()) {
    return NTE_BAD_LEN;
  }
  if (material.kind() != MaskKind::MULGFQ || !std::ranges::equal(material.order(), curve.order())) {
    return NTE_BAD_KEYSET_PARAM;
  }
  if (!VerifyKeyMaterial(material)) {
    return NTE_BAD_KEY;
  }
  const auto masked_point = curve.multiply_base(material.value());
  const auto unmask = algorithms::invert_mod(material.mask(), curve.order());
  const auto point = masked_point && unmask ? curve.multiply(*masked_point, unmask->view()) : std::nullopt;
  if (!point) {
    return NTE_BAD_KEY;
  }
  return toBytes(point->view());
}

Expected<Bytes> CreatePublicKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CRYPT_KEY_MATERIAL& material,
                                        const algorithms::Curve& curve) {
  ASSIGN_OR_RETURN(Bytes point, EllipticTabMultiple_KeyMaterial(curve, material));
  RETURN_IF_FAILED(RemaskKeyMaterial(call, generator, material));
  return point;
}

}  // namespace krsdk::csp
