#pragma once

#include "provider/keys/session/session_key.h"

// One call of a message. `hash`, unless it is null, takes the plaintext with its padding. When the final call ends the
// message, an encryption draws a new IV, and a decryption keeps the chain.

namespace krsdk::csp {

/// Encrypts the first `length` bytes of `buffer` in place, and sets `length` to the size of the result, also when the
/// buffer is too short for it (`NTE_BAD_LEN`). A buffer whose `data()` is null asks for that size alone.
Status EncryptBlockData(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY& key, CRYPT_COMMON_HASH* hash,
                        bool final, MutableByteView buffer, std::uint32_t& length);

/// Decrypts in place, and gives the size of the plaintext without its padding.
Expected<std::uint32_t> DecryptBlockData(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY& key,
                                         CRYPT_COMMON_HASH* hash, bool final, MutableByteView data);

}  // namespace krsdk::csp
