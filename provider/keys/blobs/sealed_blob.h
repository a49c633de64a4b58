#pragma once

#include "provider/keys/session/session_key.h"
#include "provider/support/output_buffer.h"

// Session keys under a KEK for MGM or KExp15. The SIMPLEBLOB is then the header with the KEK's algorithm, the KEK's IV,
// and the encrypted key with its tag; `CRYPT_NO_TAG` leaves out that of MGM. It names no parameter set.
//
// A KEK that has been used draws a new IV.

namespace krsdk::csp {

Expected<SessionKeyPtr> import_sealed_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob,
                                          CRYPT_SESSION_KEY& kek, std::uint32_t flags);

Status export_sealed_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_SESSION_KEY& key,
                         CRYPT_SESSION_KEY& kek, std::uint32_t flags, OutputBuffer output);

}  // namespace krsdk::csp
