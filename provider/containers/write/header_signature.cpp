#include "provider/containers/write/header_signature.h"

#include "platform/base/byte_order.h"
#include "provider/algorithms/foreign_signatures.h"
#include "provider/algorithms/signature.h"
#include "provider/keys/hash/hash.h"
#include "provider/keys/material/random_numbers.h"

namespace krsdk::csp {
namespace {

constexpr int kSigningAttempts = 7;

Status accept_if(bool valid) { return valid ? Status{} : NTE_BAD_KEY; }

}  // namespace

ALG_ID header_hash_algorithm(ALG_ID key) {
  if (key == CALG_ED25519) {
    return 0;
  }
  if (is_foreign_key(key)) {
    return CALG_SHA_256;
  }
  if (is_gost_2001_key(key)) {
    return CALG_GR3411;
  }
  return is_gost_2012_512_key(key) ? CALG_GR3411_2012_512 : CALG_GR3411_2012_256;
}

Status check_header_signature(const CARRIER_KEY& key, ByteView signed_part, ByteView signature) {
  if (key.algorithm == CALG_ED25519) {
    return accept_if(algorithms::ed25519_verify(key.public_key, signed_part, signature));
  }
  if (is_rsa_key(key.algorithm)) {
    const auto public_key = algorithms::decode_rsa_public_key(key.public_key);
    return accept_if(public_key && algorithms::rsa_verify(*public_key, signed_part, signature));
  }
  ASSIGN_OR_RETURN(const SecretBytes digest, ComputeFullHash(header_hash_algorithm(key.algorithm), signed_part));
  return check_signature_internal(key.params, key.public_key, digest.view(), signature);
}

Expected<Bytes> create_signature_internal(CSP_CALL_CTX& call, CRYPT_PRSG& generator, LPCRYPT_PARAMS curve,
                                          const CRYPT_KEY_MATERIAL& private_key, ByteView digest) {
  const algorithms::Curve* group = curve != nullptr ? curve->curve() : nullptr;
  if (group == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  const auto sign = curve->kind == ParameterKind::EcdsaCurve ? algorithms::ecdsa_sign : algorithms::gost_sign;
  ASSIGN_OR_RETURN(const SecretBytes key, DemaskKeyMaterial(private_key));
  for (int attempt = 0; attempt < kSigningAttempts; ++attempt) {
    ASSIGN_OR_RETURN(const SecretBytes nonce, create_signature_nonce(call, generator, group->order()));
    if (auto signature = sign(*group, key.view(), digest, nonce.view())) {
      return *std::move(signature);
    }
  }
  return NTE_FAIL;
}

Status check_signature_internal(LPCRYPT_PARAMS curve, ByteView public_key, ByteView digest, ByteView signature) {
  const algorithms::Curve* group = curve != nullptr ? curve->curve() : nullptr;
  if (group == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  if (curve->kind == ParameterKind::EcdsaCurve) {
    return accept_if(algorithms::ecdsa_verify(*group, public_key, digest, signature) ||
                     algorithms::ecdsa_verify(*group, public_key, reversed(digest), signature));
  }
  return accept_if(group->is_public_key(public_key) && algorithms::gost_verify(*group, public_key, digest, signature));
}

}  // namespace krsdk::csp
