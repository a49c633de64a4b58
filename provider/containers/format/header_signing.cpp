#include "provider/containers/format/header_signing.h"

#include "provider/algorithms/foreign_signatures.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/functional/carrier_signature.h"
#include "provider/containers/write/header_signature.h"
#include "provider/keys/hash/hash.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

Expected<HeaderSignature> digest_as_signature(const ContainerContent& signer, ByteView header) {
  const bool foreign =
      signer.keys.has_keys && is_foreign_symmetric_key(signer.keys.primary.algorithm) && !signer.forced_gost;
  ASSIGN_OR_RETURN(const SecretBytes digest, ComputeFullHash(foreign ? CALG_SHA_256 : CALG_GR3411_2012_256, header));
  return HeaderSignature{{std::string{foreign ? id_sha256 : id_tc26_gost3411_2012_256}}, toBytes(digest.view())};
}

Expected<Bytes> sign_in_software(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CARRIER_KEY& key,
                                 ByteView header) {
  if (is_rsa_key(key.algorithm) || key.algorithm == CALG_ED25519) {
    ASSIGN_OR_RETURN(const SecretBytes private_key, DemaskKeyMaterial(key.private_key));
    const auto sign = is_rsa_key(key.algorithm) ? algorithms::rsa_sign : algorithms::ed25519_sign;
    auto signature = sign(private_key.view(), header);
    return signature ? Expected<Bytes>{*std::move(signature)} : NTE_BAD_KEY;
  }
  ASSIGN_OR_RETURN(const SecretBytes digest, ComputeFullHash(header_hash_algorithm(key.algorithm), header));
  return create_signature_internal(call, container.generator(), key.params, key.private_key, digest.view());
}

Expected<Bytes> sign_header_on_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                       const CARRIER_KEY& key, ByteView header) {
  const ALG_ID hash_algorithm = header_hash_algorithm(key.algorithm);
  ASSIGN_OR_RETURN(const SecretBytes digest, ComputeFullHash(hash_algorithm, header));
  return sign_on_carrier(call, container, carrier, key, {hash_algorithm, digest.view(), header});
}

}  // namespace

Expected<HeaderSignature> make_and_set_signature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, const ContainerContent& signer,
                                                 ByteView header) {
  const CARRIER_KEY& key = signer.keys.primary;
  if (!signer.keys.has_keys || is_symmetric_key(key.algorithm)) {
    return digest_as_signature(signer, header);
  }
  auto signature = carrier.is_functional() ? sign_header_on_carrier(call, container, carrier, key, header)
                                           : sign_in_software(call, container, key, header);
  if (const Status status = signature.status(); status.failed()) {
    trace_error("generate_header_sign: {:#x}", status.code());
    const bool for_the_user =
        status == NTE_SILENT_CONTEXT || status == SCARD_W_WRONG_CHV || status == SCARD_W_CANCELLED_BY_USER;
    return for_the_user ? status : NTE_BAD_KEY_STATE;
  }
  return HeaderSignature{{std::string{AlgID_2_SIGN_ASN1OBJID(key.algorithm)}}, *std::move(signature)};
}

}  // namespace krsdk::csp
