#pragma once

#include "provider/keys/session/session_key.h"

namespace krsdk::csp {

/// Sets `KP_ALGID`: turns a key into a key-encryption key of the same cipher or back, or an agreed key into any other.
/// `NTE_BAD_TYPE` if the key's algorithm never changes, `NTE_FAIL` if it does not change to `target`.
Status change_key_algorithm(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, ALG_ID target);

}  // namespace krsdk::csp
