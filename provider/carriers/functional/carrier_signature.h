#pragma once

#include "provider/carriers/container/carrier_ref.h"
#include "provider/containers/load/carrier_key.h"

// Signatures by a key that lives on a functional carrier. Runs under a `CarrierLock`.

namespace krsdk::csp {

struct HashedMessage {
  ALG_ID algorithm = 0;
  ByteView digest;
  /// A carrier that hashes what it signs is given this, if it is known.
  std::optional<ByteView> content;
};

/// For an elliptic key r and then s, each little-endian; it is `NTE_BAD_KEY` unless they verify under the key. For an
/// RSA key the RSASSA-PKCS1-v1_5 signature of a SHA-256 digest, most significant byte first.
Expected<Bytes> sign_on_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                const CARRIER_KEY& key, const HashedMessage& message);

}  // namespace krsdk::csp
