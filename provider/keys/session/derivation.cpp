#include "provider/keys/session/derivation.h"

#include "provider/keys/session/session_algorithms.h"
#include "provider/keys/session/session_key.h"
#include "provider/keys/session/uec.h"

namespace krsdk::csp {
namespace {

bool is_gost_hash_or_hmac(ALG_ID hash) {
  return is_one_of(hash, {CALG_GR3411, CALG_GR3411_2012_256, CALG_GR3411_2012_512, CALG_GR3411_HMAC, CALG_GR3411_HMAC34,
                          CALG_GR3411_2012_256_HMAC, CALG_GR3411_2012_512_HMAC, CALG_GR3411_HMAC_FIXEDKEY,
                          CALG_GR3411_2012_256_HMAC_FIXEDKEY, CALG_GR3411_2012_512_HMAC_FIXEDKEY});
}

bool is_key_derivation(ALG_ID hash) {
  return is_one_of(hash, {CALG_PBKDF2_2012_512, CALG_PBKDF2_2012_256, CALG_PBKDF2_94_256, CALG_GR3411_PRFKEYMAT,
                          CALG_GR3411_2012_256_PRFKEYMAT, CALG_GR3411_2012_512_PRFKEYMAT});
}

Expected<CRYPT_KEY_MATERIAL> take_stored_value(CSP_CALL_CTX& call, CRYPT_PRSG& generator, StoredHashValue& stored,
                                               std::size_t size, MaskKind mask) {
  if (!VerifyKeyMaterial(stored.value) || stored.value.kind() != MaskKind::ADD2 ||
      stored.offset + size > stored.value.size()) {
    return NTE_BAD_HASH_STATE;
  }
  CRYPT_KEY_MATERIAL material = stored.value;
  RETURN_IF_FAILED(TruncateKeyMaterial(call, generator, material, size, stored.offset, mask));
  stored.offset += size;
  return material;
}

Expected<SecretBytes> leading_bytes(CRYPT_COMMON_HASH& hash, std::size_t size) {
  if (hash.size() < size) {
    return NTE_FAIL;
  }
  ASSIGN_OR_RETURN(SecretBytes value, hash.value());
  value.resize(size);
  return value;
}

Expected<SecretBytes> upper_half(CRYPT_COMMON_HASH& hash, std::size_t size) {
  if (size != algorithms::kGostKeySize || hash.size() != 2 * size) {
    return hash.size() < size ? NTE_FAIL : NTE_BAD_FLAGS;
  }
  ASSIGN_OR_RETURN(const SecretBytes value, hash.value());
  return SecretBytes{value.view().last(size)};
}

/// A card's key is its data's hash in CBC under the master key, which counts the exportable keys that it gives.
Expected<SecretBytes> card_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_COMMON_HASH& hash,
                               ALG_ID algorithm, std::size_t size, std::uint32_t flags) {
  CRYPT_SESSION_KEY* master = as_session_key(hash.key());
  if (master == nullptr || !master->state.is_gost28147() || (algorithm != CALG_G28147 && !is_uec_key(algorithm))) {
    return NTE_FAIL;
  }
  ASSIGN_OR_RETURN(SecretBytes value, leading_bytes(hash, size));
  ASSIGN_OR_RETURN(algorithms::BlockCipher cipher, keyed_cipher(master->state, master->state.material));
  algorithms::encrypt_message(std::move(cipher), algorithms::Mode::Cbc, Bytes(algorithms::kGost28147BlockSize),
                              value.mutableView());
  if ((flags & CRYPT_EXPORTABLE) != 0) {
    RETURN_IF_FAILED(spend_use(call, container, *master));
  }
  return value;
}

Expected<SecretBytes> derive_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_COMMON_HASH& hash,
                                 ALG_ID algorithm, std::size_t size, std::uint32_t flags) {
  const ALG_ID kind = hash.alg_id();
  if (is_gost_hash_or_hmac(kind)) {
    return (flags & CRYPT_UPPER_HALF) != 0 ? upper_half(hash, size) : leading_bytes(hash, size);
  }
  if (is_key_derivation(kind) || (is_foreign_symmetric_key(algorithm) && digest_algorithm_of(kind))) {
    return leading_bytes(hash, size);
  }
  if (kind == CALG_UECMASTER_DIVERS) {
    return card_key(call, container, hash, algorithm, size, flags);
  }
  return is_one_of(kind, {CALG_SHAREDKEY_HASH, CALG_FITTINGKEY_HASH}) ? NTE_NOT_SUPPORTED : NTE_BAD_HASH;
}

}  // namespace

Expected<CRYPT_KEY_MATERIAL> DeriveKeyMaterialFromHash(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                       CRYPT_COMMON_HASH& hash, ALG_ID algorithm, std::size_t size,
                                                       MaskKind mask, std::uint32_t flags) {
  if (StoredHashValue* stored = hash.stored_value()) {
    return take_stored_value(call, container.generator(), *stored, size, mask);
  }
  ASSIGN_OR_RETURN(const SecretBytes key, derive_key(call, container, hash, algorithm, size, flags));
  return CreateKeyMaterial(call, container.generator(), key.view(), mask);
}

}  // namespace krsdk::csp
