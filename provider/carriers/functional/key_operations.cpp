#include "provider/carriers/functional/key_operations.h"

#include "provider/carriers/container/container.h"
#include "provider/carriers/functional/carrier_signature.h"
#include "provider/carriers/reader/functional.h"

namespace krsdk::csp {
namespace {

/// Runs `use(carrier, key)` under the container's lock. The key is null if the container has none of that spec.
template <typename Use>
auto with_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec, Flags<Preparation> steps, Use use)
    -> std::invoke_result_t<Use, current_params&, const CARRIER_KEY*> {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier, steps));
  return use(carrier, carrier.stored.keys.find(key_spec));
}

}  // namespace

Expected<Bytes> kcar_create_full_fkc_signature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_COMMON_HASH& hash,
                                               KeySpec key_spec) {
  const auto sign = [&](current_params& carrier, const CARRIER_KEY* key) -> Expected<Bytes> {
    if (key == nullptr) {
      return NTE_FAIL;
    }
    if (is_gost_key_pair(key->algorithm) &&
        hash.alg_id() != get_def_hash_params_by_algid(key->algorithm)->hash_alg_id()) {
      return NTE_BAD_ALGID;
    }
    ASSIGN_OR_RETURN(const SecretBytes digest, hash.value());
    HashedMessage message{hash.alg_id(), digest.view(), {}};
    if (const Bytes* document = hash.document()) {
      message.content = *document;
    }
    // A copy, since a login on the way may read the header anew.
    return sign_on_carrier(call, container, carrier, CARRIER_KEY{*key}, message);
  };
  return with_key(call, container, key_spec, kBeforeKeyUse, sign);
}

Expected<SecretBytes> kcar_fkc_rsa_exptmod(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec,
                                           const RsaOperation& operation) {
  if (!operation.complete) {
    return ERROR_INVALID_PARAMETER;
  }
  const auto compute = [&](current_params& carrier, const CARRIER_KEY* key) -> Expected<SecretBytes> {
    if (key == nullptr) {
      return NTE_FAIL;
    }
    return car_rsa_exptmod(call, container, carrier, static_cast<std::uint32_t>(key_spec), operation.modes,
                           operation.hash, operation.input);
  };
  ASSIGN_OR_RETURN(SecretBytes number, with_key(call, container, key_spec, kBeforeKeyUse, compute));
  return operation.complete(std::move(number));
}

Expected<ContainerPublicKey> kcar_get_public_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec) {
  const auto read = [](current_params& carrier, const CARRIER_KEY* key) -> Expected<ContainerPublicKey> {
    if (is_symmetric_key(carrier.stored.keys.primary.algorithm)) {
      return NTE_BAD_ALGID;
    }
    if (key == nullptr || key->public_key.empty()) {
      return NTE_NO_KEY;
    }
    return ContainerPublicKey{key->public_key, key->params};
  };
  return with_key(call, container, key_spec, Preparation::ReadHeader, read);
}

Expected<std::string> kcar_get_key_enc_oid(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec) {
  return with_key(call, container, key_spec, {}, [](current_params&, const CARRIER_KEY* key) -> Expected<std::string> {
    return key != nullptr ? key->cipher_oid : std::string{};
  });
}

}  // namespace krsdk::csp
