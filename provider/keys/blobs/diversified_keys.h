#pragma once

#include "provider/keys/session/session_key.h"

// Keys that are computed from a base key and public data.
//
// A DIVERSKEYBLOB is the header, the method, "DIV1" (the label, for `CALG_RUR12_DIVERS`), the length of the data, and
// the data. A KDF_TREE_DIVERSBLOB is the header, the method, the index of the key, L, R, the lengths of seed and label,
// and those two; one that ends after the index continues the tree that the base key remembers.

namespace krsdk::csp {

struct StoredKdfTree {
  ALG_ID algorithm = 0;  ///< Of the keys that it yields.
  std::uint32_t output_bits = 0;
  std::uint32_t counter_size = 0;
  Bytes seed;
  Bytes label;
};

/// By a GOST method, from a session key or a private key. With `CRYPT_NOKEYWLOCK`, `base` remembers no tree.
Expected<SessionKeyPtr> CreateDiversKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob, CRYPT_KEY& base,
                                        std::uint32_t flags);

/// By the tree over HMAC-SHA-256, from a `CALG_GENERIC_SECRET`.
Expected<SessionKeyPtr> CreateForeignDiversKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob,
                                               const CRYPT_KEY& base, std::uint32_t flags);

/// From a foreign session key. The data is the bits of the new key, the hash, and the shared information.
Expected<SessionKeyPtr> CreateDiversKeyWithANSIX963KDF(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob,
                                                       const CRYPT_KEY& base, std::uint32_t flags);

/// What becomes of a key that is diversified in place.
enum class DiversifiedState {
  Confined,  ///< Its message ends. It can neither be exported, duplicated or diversified from, nor wrap other keys.
  Kept,      ///< It keeps its permissions, and an open message goes on under the new value.
};

/// Replaces a GOST 28147-89 key by the diversification of its original value, and clears its IV. The words of the blob
/// may be big-endian.
Status SetDiversKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, ByteView blob,
                    DiversifiedState next = DiversifiedState::Confined);

}  // namespace krsdk::csp
