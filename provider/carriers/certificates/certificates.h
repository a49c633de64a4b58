#pragma once

#include "provider/core/container.h"
#include "provider/keys/key.h"

// The certificates that the context's container keeps beside its keys. A certificate is stored only with the key whose
// public key it carries.

namespace krsdk::csp {

struct CARRIER_KEY;
struct current_params;

/// `SCARD_E_NO_SUCH_CERTIFICATE` if none is stored with the key.
Expected<Bytes> kcar_get_certificate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec);

/// Stores the certificate of `key`, which must be the key that it names.
Status kcar_set_certificate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY& key, ByteView certificate);

/// Whether `public_key` has the stored fingerprint of the container's key `key_spec`.
bool kcar_check_pubkey_fp(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView public_key, KeySpec key_spec);

/// Whether the certificate's public key has the stored fingerprint of the key `key_spec`. The caller holds the
/// `CarrierLock`.
bool ins_kcar_check_fp(const current_params& carrier, ByteView certificate, KeySpec key_spec);

/// Success if the certificate's public key is that of `key`: `NTE_BAD_DATA` if not, `NTE_FAIL` if it cannot be read.
Status check_cert_by_pubkey(const CARRIER_KEY& key, ByteView certificate);

/// Whether storing the certificate makes its container the default one of its carrier.
bool has_extensions_for_default(ByteView certificate);

}  // namespace krsdk::csp
