#pragma once

#include "provider/keys/session/session_key.h"
#include "provider/support/output_buffer.h"

// The parameters of a session key, `KP_BLOCKLEN` and the setting of `KP_ALGID` among them. The caller has checked the
// key's read or write permission and that a value is given, and has loaded the key if it was on its carrier.

namespace krsdk::csp {

Status SetSessionKeyParam(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key,
                          std::uint32_t parameter, const void* value, std::uint32_t flags);

Status GetSessionKeyParam(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key,
                          std::uint32_t parameter, OutputBuffer output);

}  // namespace krsdk::csp
