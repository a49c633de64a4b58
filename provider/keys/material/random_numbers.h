#pragma once

#include <cstddef>
#include <cstdint>

#include "provider/keys/random/generator.h"

// Numbers are little-endian.

namespace krsdk::csp {

/// A random number of `size` bytes from the effective generator: below `bound` unless that is empty, and neither 0
/// nor `excluded`.
Expected<SecretBytes> CreateUserKeyData(CSP_CALL_CTX& call, CRYPT_PRSG& generator, std::size_t size, ByteView bound,
                                        std::uint32_t excluded = 1);

/// A signature nonce in 2..`order`-1, as long as `order`.
///
/// The operating system's randomness goes into it too. A container's generator is seeded from a file that needs no
/// PIN, and is cloned by a fork or a restored backup; a nonce that is guessed or repeated gives the key away.
Expected<SecretBytes> create_signature_nonce(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView order);

}  // namespace krsdk::csp
