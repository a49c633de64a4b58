#pragma once

#include "provider/core/container.h"
#include "provider/keys/key.h"

namespace krsdk::csp {

/// The key in the slot that a key spec or a GOST algorithm names. `NTE_BAD_TYPE` if it names none.
Expected<KeyPtr> OpenUserKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t spec_or_algorithm);

}  // namespace krsdk::csp
