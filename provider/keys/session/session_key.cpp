#include "provider/keys/session/session_key.h"

#include <climits>

#include "platform/base/byte_order.h"
#include "provider/keys/hash/hash.h"
#include "provider/keys/session/derivation.h"
#include "provider/keys/session/key_load.h"
#include "provider/keys/session/session_algorithms.h"

namespace krsdk::csp {
namespace {

using algorithms::CipherAlgorithm;

constexpr std::uint32_t kKuznyechikSectionBlocks = 256;

/// The row of the key that a request yields: only `KP_ALGID` makes a key-encryption key.
Expected<const SessionAlgorithm*> algorithm_for(const NewSessionKey& request) {
  const ALG_ID id = request.algorithm;
  if (is_one_of(id, {CALG_TLS1_MASTER, CALG_TLS1_MAC_KEY, CALG_TLS1_ENC_KEY}) ||
      request.permissions.hasAny(KeyPermission::PointGenerationMode)) {
    return NTE_NOT_SUPPORTED;
  }
  if (find_session_algorithm(id) == nullptr) {
    return NTE_BAD_ALGID;
  }
  return find_session_algorithm(is_symmetric_key(id) || id == CALG_SYMMETRIC_512 ? id : CALG_G28147);
}

Expected<std::size_t> key_size_for(const SessionAlgorithm& algorithm, std::uint32_t flags) {
  const std::uint32_t bits = flags >> kKeyBitsShift;
  if (algorithm.id == CALG_GOST_GENERIC_SECRET) {
    if ((flags & ~(CRYPT_EXPORTABLE | CRYPT_UPPER_HALF)) != bits << kKeyBitsShift) {
      return NTE_BAD_FLAGS;
    }
  } else if ((flags & CRYPT_PREGEN) != 0) {
    return NTE_FAIL;  // Only the point-based generation could give it material later.
  } else if (!is_foreign_symmetric_key(algorithm.id)) {
    return algorithm.key_size;
  }
  if (bits == 0) {
    return algorithm.key_size;
  }
  if (bits % CHAR_BIT != 0 || !algorithm.takes_key_size(bits / CHAR_BIT)) {
    return NTE_BAD_FLAGS;
  }
  return bits / CHAR_BIT;
}

MaskKind mask_of(const CRYPT_SESSION_KEY& key) { return find_session_algorithm(key.alg_id)->mask; }

bool has_key_to_copy(ALG_ID hash) {
  return is_one_of(hash, {CALG_G28147_MAC, CALG_GR3411_2012_256_HMAC, CALG_GR3411_2012_512_HMAC, CALG_GR3411_HMAC,
                          CALG_GR3411_HMAC34, CALG_GR3413_2015_M_IMIT, CALG_GR3413_2015_K_IMIT});
}

/// The register that a next message would continue from, or null for a stream that has none.
const algorithms::ModeState* chain_of(const OpenMessage& message) {
  const auto* mgm = std::get_if<algorithms::Mgm>(&message.engine);
  return mgm != nullptr ? &mgm->stream() : std::get_if<algorithms::ModeState>(&message.engine);
}

}  // namespace

algorithms::CipherSpec CRYPT_CIPHER_STATE::cipher_spec() const {
  return is_gost28147() ? params->cipher() : algorithms::CipherSpec{cipher.value()};
}

bool CRYPT_CIPHER_STATE::is_authenticated() const {
  return is_gost3412() ? mode == CRYPT_MODE_MGM || mode == CRYPT_MODE_CTR_ACPKM_OMAC
                       : cipher == CipherAlgorithm::Aes && mode == CRYPT_MODE_GCM;
}

Expected<algorithms::BlockCipher> keyed_cipher(const CRYPT_CIPHER_STATE& state, const CRYPT_KEY_MATERIAL& material) {
  const bool is_gost = state.is_gost28147() || state.is_gost3412();
  if (!state.cipher || (is_gost && material.size() != algorithms::kGostKeySize)) {
    return NTE_BAD_KEY;
  }
  ASSIGN_OR_RETURN(const SecretBytes key, DemaskKeyMaterial(material));
  return algorithms::BlockCipher{state.cipher_spec(), key.view()};
}

void set_key_algorithm(CRYPT_SESSION_KEY& key, ALG_ID algorithm) {
  const SessionAlgorithm& row = *find_session_algorithm(algorithm);
  CRYPT_CIPHER_STATE& state = key.state;
  key.alg_id = algorithm;
  key.key_length = row.key_size;
  key.block_length = row.block_size();
  state.cipher = row.cipher;
  state.segment_size = row.block_size();
  if (row.cipher == CipherAlgorithm::Kuznyechik) {
    state.section_blocks = kKuznyechikSectionBlocks;
  }
  state.load.limit = state.is_gost3412() ? GetKeyLoadParameters(state.level, *row.cipher, state.key_meshing) : 0;
}

void set_cipher_params(CRYPT_CIPHER_STATE& state, LPCRYPT_PARAMS params) {
  state.params = params;
  state.mode = params->default_mode;
  state.key_meshing = params->default_key_meshing ? kKeyMeshing : kNoKeyMeshing;
}

LPCRYPT_PARAMS default_cipher_params(const CRYPT_CONTAINER& container, ALG_ID algorithm) {
  const auto cipher = find_session_algorithm(algorithm)->cipher;
  if (cipher == CipherAlgorithm::Gost28147) {
    return container.default_cipher_params();
  }
  if (cipher == CipherAlgorithm::Magma) {
    return connect_container_lpcrypt_params(ParameterKind::Magma);
  }
  return cipher == CipherAlgorithm::Kuznyechik ? connect_container_lpcrypt_params(ParameterKind::Kuznyechik) : nullptr;
}

Status set_oid_to_session_key(CRYPT_SESSION_KEY& key, std::string_view oid) {
  const LPCRYPT_PARAMS params = FindeOIDPointer(oid);
  if (params == nullptr || !params->is_gost28147()) {
    return NTE_BAD_TYPE;
  }
  key.state.params = params;
  return {};
}

Expected<SessionKeyPtr> create_empty_session_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 const NewSessionKey& request) {
  ASSIGN_OR_RETURN(const SessionAlgorithm* algorithm, algorithm_for(request));
  auto key = std::make_unique<CRYPT_SESSION_KEY>();
  key->state.level = container.level;
  set_key_algorithm(*key, algorithm->id);
  ASSIGN_OR_RETURN(key->key_length, key_size_for(*algorithm, request.flags));
  key->permissions = request.permissions;
  key->permissions.set(KeyPermission::Export, (request.flags & CRYPT_EXPORTABLE) != 0);

  if (const LPCRYPT_PARAMS fallback = default_cipher_params(container, algorithm->id)) {
    const LPCRYPT_PARAMS params = request.params != nullptr ? request.params : fallback;
    if (!params->is_cipher() || params->cipher().algorithm != algorithm->cipher) {
      return NTE_FAIL;
    }
    set_cipher_params(key->state, params);
    RETURN_IF_FAILED(resize_iv(call, container, *key, GetDefaultIvLength(key->alg_id, key->state.mode)));
  } else if (key->state.is_gost28147() || key->state.is_gost3412()) {
    return NTE_FAIL;
  } else {
    key->state.iv.resize(key->block_length);  // By CryptoAPI convention a foreign key starts with a zero IV.
  }
  return key;
}

Status set_key_material(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key,
                        const CRYPT_KEY_MATERIAL& material) {
  if (!find_session_algorithm(key.alg_id)->takes_key_size(material.size())) {
    return NTE_BAD_LEN;
  }
  ASSIGN_OR_RETURN(key.state.material,
                   DuplicateKeyMaterialAndRemask(call, container.generator(), material, mask_of(key)));
  key.key_length = material.size();
  key.permissions.clear(KeyPermission::Pregenerated);
  return {};
}

Expected<SessionKeyPtr> CreateSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const NewSessionKey& request) {
  ASSIGN_OR_RETURN(SessionKeyPtr key, create_empty_session_key(call, container, request));
  ASSIGN_OR_RETURN(key->state.material, CreateKeyMaterial(call, container.generator(), key->key_length, mask_of(*key)));
  return key;
}

Expected<SessionKeyPtr> CreateSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const NewSessionKey& request,
                                         const CRYPT_KEY_MATERIAL& material) {
  ASSIGN_OR_RETURN(SessionKeyPtr key, create_empty_session_key(call, container, request));
  RETURN_IF_FAILED(set_key_material(call, container, *key, material));
  return key;
}

Expected<SessionKeyPtr> CreateSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const NewSessionKey& request,
                                         CRYPT_COMMON_HASH& hash) {
  if ((request.flags & CRYPT_COPY_HASH_KEY) != 0) {
    const CRYPT_SESSION_KEY* own = as_session_key(hash.key());
    if (own == nullptr || !has_key_to_copy(hash.alg_id())) {
      return NTE_BAD_FLAGS;
    }
    return DuplicateSessionKey(*own);
  }
  ASSIGN_OR_RETURN(SessionKeyPtr key, create_empty_session_key(call, container, request));
  ASSIGN_OR_RETURN(key->state.material, DeriveKeyMaterialFromHash(call, container, hash, request.algorithm,
                                                                  key->key_length, mask_of(*key), request.flags));
  key->permissions.set(KeyPermission::DerivedFromHash);
  return key;
}

Expected<SessionKeyPtr> DuplicateSessionKey(const CRYPT_SESSION_KEY& key) {
  if (key.state.is_confined) {
    return NTE_BAD_KEY;
  }
  auto copy = std::make_unique<CRYPT_SESSION_KEY>(key);
  copy->state.expected_tag.reset();
  copy->kdf_tree.reset();
  return copy;
}

Status ResetSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, NextIv next) {
  CRYPT_CIPHER_STATE& state = key.state;
  const std::optional<OpenMessage> message = std::exchange(state.message, std::nullopt);
  settle_message_load(state);

  // By CryptoAPI convention a foreign key starts every message from the same IV. GCM would not survive that.
  if (is_foreign_symmetric_key(key.alg_id) && !state.is_authenticated()) {
    return {};
  }
  if (next == NextIv::Random) {
    return PRSGMakeRandom(call, container.generator(), state.iv);
  }
  if (const algorithms::ModeState* last = message ? chain_of(*message) : nullptr) {
    std::copy_n(last->chain.data(), std::min(last->chain.size(), state.iv.size()), state.iv.begin());
  }
  return {};
}

Status resize_iv(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, std::size_t size) {
  Bytes& iv = key.state.iv;
  if (size > iv.size()) {
    ASSIGN_OR_RETURN(const Bytes missing, random_bytes(call, container.generator(), size - iv.size()));
    append(iv, missing);
  }
  iv.resize(size);
  return {};
}

Expected<Bytes> key_check_value(const CRYPT_SESSION_KEY& key) {
  ASSIGN_OR_RETURN(const algorithms::BlockCipher cipher, keyed_cipher(key.state, key.state.material));
  SecretBytes block(cipher.block_size());
  cipher.encrypt(block.mutableView());
  return toBytes(block.view().first(kKeyCheckValueSize));
}

}  // namespace krsdk::csp
