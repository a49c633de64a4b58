#pragma once

#include "provider/containers/load/carrier_key.h"

// Bringing a container's keys into use. Only the `ins_` and `car_load_` operations expect the `CarrierLock` to be held;
// the others take it.

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct current_params;

/// Writes out a container that exists only in memory, loads one that has keys, and authenticates to any other.
Status kcar_load_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
Status ins_kcar_load_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Loads the keys unless they are loaded, and rewrites them under fresh masks. They are usable only if both succeed.
Status car_load_remask_keys(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Succeeds if the context's container can be read.
Status kcar_read_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

/// The fingerprint of a key of the context's container. `NTE_BAD_KEY` if it has no such key.
Expected<Bytes> kcar_get_fp(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec);

struct StoredKey {
  CRYPT_KEY_MATERIAL private_key;  ///< Under a fresh mask of the kind that its algorithm works with.
  Bytes public_key;                ///< Empty for RSA and for master keys.
};

/// Loads the keys if need be, and hands one out. `NTE_NO_KEY` if the container has no such key.
Expected<StoredKey> kcar_get_material_with_public(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                  current_params& carrier, KeySpec key_spec);

/// The same, where the check that the carrier is present is the choice of the caller.
Expected<StoredKey> car_get_material_with_public_and_basic_check(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                 current_params& carrier, KeySpec key_spec,
                                                                 bool check_carrier);

}  // namespace krsdk::csp
