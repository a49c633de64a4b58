#pragma once

#include "provider/keys/pairs/key_pair.h"
#include "provider/keys/session/session_key.h"

// An agreed key computes its key-encryption key only when it is first used, since that needs the UKM: its own IV on
// export, and the blob's on import.

namespace krsdk::csp {

enum class WrapDirection { Export, Import };

/// A `CALG_RUR_AGREEDKEY_DH` key for GOST pairs; for ECDH a `CALG_GENERIC_SECRET` that holds x, most significant byte
/// first. `NTE_BAD_PUBLIC_KEY` if the pairs lie on different curves.
Expected<SessionKeyPtr> CreateDHExchangeKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& own,
                                            const CRYPT_KEY_PAIR& peer, std::uint32_t flags);

/// Whether the key for that direction is still to be computed.
bool awaits_agreement(const CRYPT_CIPHER_STATE& state, WrapDirection direction);

/// Computes a key-encryption key by VKO, on the carrier if the own key lives there. `ERROR_INVALID_PARAMETER` once the
/// pairs are dropped.
Expected<CRYPT_KEY_MATERIAL> PrepareExchangeECCDHKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                     const KeyAgreement& agreement, ByteView ukm);

/// Keeps a computed key for all further blobs of that direction.
void keep_agreed_key(CRYPT_CIPHER_STATE& state, WrapDirection direction, CRYPT_KEY_MATERIAL material);

}  // namespace krsdk::csp
