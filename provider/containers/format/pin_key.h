#pragma once

#include <krsdk/csp/algorithms.h>

#include "provider/containers/format/password_encoding.h"
#include "provider/keys/material/key_material.h"
#include "provider/support/asn1_values.h"

// The key that protects a container's keys, derived from its PIN. Every detail is frozen: it opens the stored keys.
//
// An empty password is no password. One that `encoding` cannot convert gives `SCARD_W_WRONG_CHV`, like a wrong one.
// `cipher` is the algorithm that will use the key.

namespace krsdk::csp {

struct CRYPT_PARAMS;

/// The classic derivation: 2000 passes of Streebog-256, or of GOST R 34.11-94 if `hash_params` is a set of that hash.
Expected<CRYPT_KEY_MATERIAL> EvaluateTxtPassWord(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView password,
                                                 PasswordEncoding encoding, ByteView salt,
                                                 const CRYPT_PARAMS& hash_params, ALG_ID cipher);

/// PBKDF2 with 2000 iterations: 64 bytes for `CALG_SYMMETRIC_512`, else 32. A salt of fewer than 8 bytes gives
/// `ERROR_INVALID_PARAMETER`.
Expected<CRYPT_KEY_MATERIAL> EvaluatePBKDF2TxtPassWord(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView password,
                                                       PasswordEncoding encoding, ByteView salt, ALG_ID cipher);

/// The PBKDF2 iterations over the PIN of a foreign key file, for its key-encryption key and for its check value.
inline constexpr std::uint32_t kForeignPinIterations = 1991;

/// The key-encryption key of a foreign key file: PBKDF2 as `algorithm` describes it, over the PIN's bytes as they are.
/// `NTE_BAD_DATA` if it describes anything else, or a key of another size.
Expected<SecretBytes> create_PBKDF2_key_material(const AlgorithmIdentifier& algorithm, ByteView pin, std::size_t size);

}  // namespace krsdk::csp
