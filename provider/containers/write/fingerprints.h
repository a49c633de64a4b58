#pragma once

#include "provider/containers/load/carrier_key.h"

// What ties a stored key to its header.

namespace krsdk::csp {

/// The low bytes of x, of y for Ed25519, or of the RSA modulus. `size` is a multiple of 4.
Expected<Bytes> get_fp_from_pubkey(ALG_ID algorithm, ByteView public_key, std::size_t size = kFingerprintSize);

/// The fingerprint of a master key.
Expected<Bytes> hash_sym_key(ALG_ID algorithm, const CRYPT_KEY_MATERIAL& key);

/// In the form of `CARRIER_KEY::public_key`.
Expected<Bytes> get_public_material_from_private(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ALG_ID algorithm,
                                                 const CRYPT_KEY_MATERIAL& private_key, LPCRYPT_PARAMS params);

/// The bits of the modulus of a DER `RsaPubKey`.
Expected<std::uint32_t> get_len_from_rsa_pubkey(ByteView public_key);

/// Whether `private_key` is the key, a pair or a master key, that `slot` describes. A slot that did not know its public
/// key learns it.
bool verify_fp(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CARRIER_KEY& slot, const CRYPT_KEY_MATERIAL& private_key);

}  // namespace krsdk::csp
