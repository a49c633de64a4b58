#pragma once

#include "provider/core/container.h"
#include "provider/keys/key.h"
#include "provider/support/output_buffer.h"

// What can be done with a key of either class.

namespace krsdk::csp {

/// A random session key, or a key pair that is then in its slot. `algorithm` may be a key spec.
Expected<KeyPtr> GenKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID algorithm, std::uint32_t flags);

Expected<KeyPtr> DuplicateKey(const CRYPT_KEY& key);

/// `NTE_PERM` without the key's read permission, `NTE_BAD_TYPE` for a parameter that it does not have.
Status GetKeyParam(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY& key, std::uint32_t parameter,
                   OutputBuffer output);
/// Likewise, with the write permission. Permissions can be given up, but never gained.
Status SetKeyParam(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY& key, std::uint32_t parameter,
                   const void* value, std::uint32_t flags);

}  // namespace krsdk::csp
