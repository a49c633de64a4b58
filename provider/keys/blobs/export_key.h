#pragma once

#include "provider/core/container.h"
#include "provider/keys/key.h"
#include "provider/support/output_buffer.h"

namespace krsdk::csp {

/// Writes the blob of `key`, wrapped under `export_key` unless it is a public key. The public key of a container needs
/// no PIN.
Status ExportKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY& key, CRYPT_KEY* export_key,
                 std::uint32_t blob_type, std::uint32_t flags, OutputBuffer output);

}  // namespace krsdk::csp
