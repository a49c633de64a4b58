#pragma once

#include "provider/keys/pairs/key_pair.h"
#include "provider/keys/session/session_key.h"
#include "provider/support/output_buffer.h"

// A PRIVATEKEYBLOB is the header, the bytes of the private key, and the DER of a `GostKeyTransfer`. The callers have
// checked the header, and that the KEK is one of GOST 28147-89.

namespace krsdk::csp {

/// The pair is installed in its slot, unless it is ephemeral.
Expected<KeyPairPtr> ImportPrivateKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob,
                                      CRYPT_SESSION_KEY& kek, std::uint32_t flags);

/// The KEK draws a new IV.
Status ExportPrivateKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& pair,
                        PrivateKeyAttributes attributes, CRYPT_SESSION_KEY& kek, OutputBuffer output);

}  // namespace krsdk::csp
