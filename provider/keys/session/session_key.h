#pragma once

#include <cstdint>
#include <memory>

#include "provider/core/container.h"
#include "provider/keys/key.h"
#include "provider/keys/session/cipher_state.h"

namespace krsdk::csp {

class CRYPT_COMMON_HASH;

/// A symmetric key, GOST or foreign. `alg_id` says what it is used for, `state.cipher` what it computes.
struct CRYPT_SESSION_KEY final : CRYPT_KEY {
  CRYPT_CIPHER_STATE state;
};

/// A container files a master key (`AT_SYMMETRIC`) as its exchange key.
inline constexpr KeySpec kMasterKeySlot = KeySpec::Exchange;

using SessionKeyPtr = std::unique_ptr<CRYPT_SESSION_KEY>;

/// Null for a key pair, and for null.
inline CRYPT_SESSION_KEY* as_session_key(CRYPT_KEY* key) { return dynamic_cast<CRYPT_SESSION_KEY*>(key); }
inline const CRYPT_SESSION_KEY* as_session_key(const CRYPT_KEY* key) {
  return dynamic_cast<const CRYPT_SESSION_KEY*>(key);
}

struct NewSessionKey {
  /// An export, diversification or UEC algorithm yields a `CALG_G28147` key.
  ALG_ID algorithm = CALG_G28147;
  /// Those of `CryptGenKey`. The upper half is the length in bits, where the algorithm leaves a choice.
  std::uint32_t flags = 0;
  /// The cipher set; null for the context's default.
  LPCRYPT_PARAMS params = nullptr;
  Flags<KeyPermission> permissions = kDefaultPermissions;
};

/// A random key. `NTE_BAD_ALGID` for an algorithm that is no session key's.
Expected<SessionKeyPtr> CreateSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const NewSessionKey& request);
/// A key of that material, under a mask of any kind. `NTE_BAD_LEN` unless the algorithm takes its length.
Expected<SessionKeyPtr> CreateSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const NewSessionKey& request,
                                         const CRYPT_KEY_MATERIAL& material);
/// A key derived from a hash, which that finishes.
Expected<SessionKeyPtr> CreateSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const NewSessionKey& request,
                                         CRYPT_COMMON_HASH& hash);

/// A key whose material comes later, through `set_key_material`: a master key on its carrier, or an agreed key.
Expected<SessionKeyPtr> create_empty_session_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 const NewSessionKey& request);
Status set_key_material(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key,
                        const CRYPT_KEY_MATERIAL& material);

/// Makes `key` one of that algorithm's cipher and length, with the cipher's own section length and load limit.
void set_key_algorithm(CRYPT_SESSION_KEY& key, ALG_ID algorithm);
/// Takes over a cipher set with its default mode and key meshing.
void set_cipher_params(CRYPT_CIPHER_STATE& state, LPCRYPT_PARAMS params);
/// The set that a context gives to a new key of that algorithm; null if the algorithm has none.
LPCRYPT_PARAMS default_cipher_params(const CRYPT_CONTAINER& container, ALG_ID algorithm);

/// Changes the S-box, and nothing else. `NTE_BAD_TYPE` unless `oid` names a set of GOST 28147-89.
Status set_oid_to_session_key(CRYPT_SESSION_KEY& key, std::string_view oid);

/// An independent copy, open message included. `NTE_BAD_KEY` for a confined key.
Expected<SessionKeyPtr> DuplicateSessionKey(const CRYPT_SESSION_KEY& key);

/// What a key takes as its IV when a message ends.
enum class NextIv { Random, ChainValue };

/// Ends the open message, if there is one, and adds it to the key's load.
Status ResetSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, NextIv next);

/// Cuts the IV to `size` bytes, or completes it with random ones.
Status resize_iv(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, std::size_t size);

inline constexpr std::size_t kKeyCheckValueSize = 3;

/// The leading bytes of an encrypted zero block. `NTE_BAD_KEY` for a key that is no block cipher's.
Expected<Bytes> key_check_value(const CRYPT_SESSION_KEY& key);

}  // namespace krsdk::csp
