#pragma once

#include "provider/core/container.h"
#include "provider/keys/key.h"

namespace krsdk::csp {

/// The key of a blob of any type. `import_key` unwraps it, is agreed or combined with it, or is diversified by it, and
/// may be null for a public key. A refused blob leaves the import key usable.
Expected<KeyPtr> ImportKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob, CRYPT_KEY* import_key,
                           std::uint32_t flags);

}  // namespace krsdk::csp
