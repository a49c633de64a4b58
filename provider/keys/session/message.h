#pragma once

#include "provider/keys/session/session_key.h"

// The open message of a session key. Permissions, padding and load limits are the callers' business.

namespace krsdk::csp {

/// The mode of the algorithm layer behind `KP_MODE`. `NTE_BAD_ALGID` if the key's cipher has no such mode.
Expected<algorithms::Mode> GetInternalRussianCryptMode(const CRYPT_CIPHER_STATE& state);

/// Opens a message from the key's IV. `NTE_BAD_KEY_STATE` if the IV or the key meshing does not fit the mode.
Status PrepareIVEnc(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key);

/// Feeds an MGM or GCM message that has no text yet.
Status add_associated_data(CRYPT_CIPHER_STATE& state, ByteView data);

/// Continues the message in place.
Status process_message(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_CIPHER_STATE& state,
                       CryptDirection direction, MutableByteView data);

/// Computes `state.tag` for the message of an authenticated mode, which must then be ended.
Status FinalizeGostAeadHash(CRYPT_CIPHER_STATE& state);

/// Succeeds if the key has a tag, once a message that needs no final call is ended: one of associated data alone, or
/// the empty one of CTR-ACPKM-OMAC. Its tag counts as made in that direction.
Status CheckAEADAuthTagHashFinished(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key,
                                    CryptDirection direction);

/// Compares with the start of `state.tag` in constant time. `NTE_BAD_DATA` if they differ.
Status compare_tag(const CRYPT_CIPHER_STATE& state, ByteView expected);

}  // namespace krsdk::csp
