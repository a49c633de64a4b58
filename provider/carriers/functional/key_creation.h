#pragma once

#include "provider/carriers/container/carrier_ref.h"
#include "provider/containers/write/write_set.h"

// New keys on the functional carrier of the context's container. The `kcar_` operations take the `CarrierLock`.

namespace krsdk::csp {

/// Has the carrier take `material`, or generate a key if that is null. Gives the public key. A failure takes the folder
/// of a new container away again; `SCARD_E_UNSUPPORTED_FEATURE` if the carrier cannot keep such a key.
Expected<Bytes> kcar_fkc_create_user_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const NewKey& key,
                                         const CRYPT_KEY_MATERIAL* material);

/// Whether the carrier takes keys that were made outside it.
bool kcar_is_able_set_key(const CRYPT_CONTAINER& container);
/// Whether its random generator must not be used.
bool kcar_is_bad_rng(const CRYPT_CONTAINER& container);
/// Whether a new key is left to the carrier, and not made by the provider and handed over.
bool carrier_generates_keys(const CRYPT_CONTAINER& container);

/// Whether the carrier's keys can lie on that parameter set.
Expected<bool> car_userkey_oid_satisfies(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                         std::string_view oid);

}  // namespace krsdk::csp
