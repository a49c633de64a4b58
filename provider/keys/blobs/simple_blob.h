#pragma once

#include "provider/keys/blobs/blob_header.h"
#include "provider/keys/session/session_key.h"
#include "provider/support/output_buffer.h"

// Session keys that are wrapped in ECB with a MAC.
//
// A SIMPLEBLOB is the header with the wrap's cipher, the UKM, the wrapped key, and the DER of the key's parameter set.
// An OPAQUEKEYBLOB carries a GOST 28147-89 key in mid-message: the key that the message has reached, then the key
// itself and the state of the cipher, and then the parameter set.
//
// Unless `flags` hold `CRYPT_NOKEYWLOCK`, both operations end the KEK's message and give it a new IV.

namespace krsdk::csp {

Expected<SessionKeyPtr> ImportSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob,
                                         CRYPT_SESSION_KEY& kek, std::uint32_t flags);

Status ExportSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_SESSION_KEY& key,
                        CRYPT_SESSION_KEY& kek, std::uint8_t blob_type, std::uint32_t flags, OutputBuffer output);

/// The header of a blob that holds `key`.
BLOBHEADER session_blob_header(const CRYPT_SESSION_KEY& key, std::uint8_t blob_type);

}  // namespace krsdk::csp
