#pragma once

#include "provider/keys/hash/hash.h"

namespace krsdk::csp {

/// `size` bytes of the value of `hash`, which that finishes, as material for a key of `algorithm`. `flags` are those of
/// `CryptDeriveKey`. `NTE_BAD_HASH` for a hash from which no key is derived.
Expected<CRYPT_KEY_MATERIAL> DeriveKeyMaterialFromHash(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                       CRYPT_COMMON_HASH& hash, ALG_ID algorithm, std::size_t size,
                                                       MaskKind mask, std::uint32_t flags);

}  // namespace krsdk::csp
