#pragma once

#include "provider/containers/load/carrier_key.h"

// What the key objects ask about the container of a context. None of it needs a password.

namespace krsdk::csp {

struct CRYPT_CONTAINER;

/// The curve or cipher set of a key; null for a key that has none. `NTE_BAD_KEYSET` if there is no such key.
Expected<LPCRYPT_PARAMS> kcar_get_key_param(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec);
/// `NTE_BAD_KEYSET` if there is no such key.
Expected<ALG_ID> kcar_get_key_alg_id(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec);

/// `NTE_NO_KEY` if the container has no keys.
Expected<LPCRYPT_PARAMS> kcar_get_container_cipher_params(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);
Expected<LPCRYPT_PARAMS> kcar_get_container_hash_params(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

/// In bits. `NTE_NO_KEY` if there is no such key, or nothing tells its length yet.
Expected<std::uint32_t> kcar_get_priv_keylen(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec);

struct KeyAttributes {
  Flags<KeyAttribute> flags;
  bool has_digest_params = false;
};

/// `NTE_NO_KEY` if there is no such key.
Expected<KeyAttributes> kcar_get_attributes(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec);

/// Whether keys are used inside the provider, and not on a functional carrier.
bool kcar_is_old_csp(const CRYPT_CONTAINER& container);

/// Whether the container's password must be forgotten after each use of a key.
bool kcar_is_disabled_caching(CRYPT_CONTAINER& container);

}  // namespace krsdk::csp
