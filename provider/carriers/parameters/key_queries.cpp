#include "provider/carriers/parameters/key_queries.h"

#include "provider/carriers/container/current_params.h"
#include "provider/containers/load/key_access.h"
#include "provider/containers/write/fingerprints.h"
#include "provider/core/container.h"

namespace krsdk::csp {
namespace {

/// Runs `answer` on what the header says, under the container's lock.
template <typename Value, typename Answer>
Expected<Value> ask_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, Answer answer) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  const CarrierLock lock{*container.carrier};
  RETURN_IF_FAILED(kcar_read_carrier(call, container));
  return answer(container.carrier->stored);
}

template <typename Value, typename Answer>
Expected<Value> ask_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec, Status if_missing,
                        Answer answer) {
  return ask_header<Value>(call, container, [&](const ContainerContent& stored) -> Expected<Value> {
    const CARRIER_KEY* key = stored.keys.find(key_spec);
    if (key == nullptr) {
      return if_missing;
    }
    return std::invoke(answer, *key);
  });
}

Expected<LPCRYPT_PARAMS> ask_parameter_set(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                           LPCRYPT_PARAMS ContainerContent::*set) {
  return ask_header<LPCRYPT_PARAMS>(call, container, [&](const ContainerContent& stored) -> Expected<LPCRYPT_PARAMS> {
    if (!stored.keys.has_keys) {
      return NTE_NO_KEY;
    }
    return stored.*set;
  });
}

Expected<std::uint32_t> private_key_bits(const CARRIER_KEY& key) {
  if (is_rsa_key(key.algorithm)) {
    return get_len_from_rsa_pubkey(key.public_key);
  }
  const std::size_t curve_size = key.params != nullptr ? key.params->key_size() : 0;
  const std::size_t size = std::max({curve_size, key.private_key.size(), std::size_t{key.key_length}});
  if (size == 0) {
    return NTE_NO_KEY;
  }
  return static_cast<std::uint32_t>(8 * size);
}

}  // namespace

Expected<LPCRYPT_PARAMS> kcar_get_key_param(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec) {
  return ask_key<LPCRYPT_PARAMS>(call, container, key_spec, NTE_BAD_KEYSET, &CARRIER_KEY::params);
}

Expected<ALG_ID> kcar_get_key_alg_id(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec) {
  return ask_key<ALG_ID>(call, container, key_spec, NTE_BAD_KEYSET, &CARRIER_KEY::algorithm);
}

Expected<LPCRYPT_PARAMS> kcar_get_container_cipher_params(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  return ask_parameter_set(call, container, &ContainerContent::cipher_params);
}

Expected<LPCRYPT_PARAMS> kcar_get_container_hash_params(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  return ask_parameter_set(call, container, &ContainerContent::hash_params);
}

Expected<std::uint32_t> kcar_get_priv_keylen(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec) {
  return ask_key<std::uint32_t>(call, container, key_spec, NTE_NO_KEY, private_key_bits);
}

Expected<KeyAttributes> kcar_get_attributes(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec) {
  return ask_key<KeyAttributes>(call, container, key_spec, NTE_NO_KEY, [](const CARRIER_KEY& key) {
    return KeyAttributes{key.attributes, key.has_digest_params};
  });
}

bool kcar_is_old_csp(const CRYPT_CONTAINER& container) {
  if (!container.carrier) {
    return true;
  }
  const CarrierLock lock{*container.carrier};
  return !container.carrier->is_functional();
}

bool kcar_is_disabled_caching(CRYPT_CONTAINER& container) {
  if (!container.carrier) {
    return false;
  }
  const CarrierLock lock{*container.carrier};
  return !container.carrier->is_new() && container.carrier->no_stored_passwords;
}

}  // namespace krsdk::csp
