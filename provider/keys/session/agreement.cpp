#include "provider/keys/session/agreement.h"

#include <algorithm>

#include "provider/carriers/functional/key_agreement.h"
#include "provider/carriers/parameters/key_queries.h"
#include "provider/keys/blobs/public_key_blob.h"
#include "provider/keys/hash/hash.h"
#include "provider/keys/material/mask_arithmetic.h"
#include "provider/keys/pairs/user_keys.h"

namespace krsdk::csp {
namespace {

/// ECDH hashes nothing: its secret is the x of the shared point.
constexpr ALG_ID kNoAgreementHash = 0;

bool is_stored(const CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& pair) {
  return pair.slot != KeySpec::None && container.carrier != nullptr;
}

bool is_on_functional_carrier(const CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& pair) {
  return is_stored(container, pair) && !kcar_is_old_csp(container);
}

std::size_t agreed_size(ALG_ID hash, const CRYPT_KEY_PAIR& own) {
  switch (hash) {
    case CALG_GR3411:
    case CALG_GR3411_2012_256:
    case CALG_GR3411_2012_512:
      return getOrdinaryHashSize(hash);
    default:
      return own.curve().size();
  }
}

/// What a carrier that takes no mask answers is the key, or the shared point for the provider to finish.
Expected<SecretBytes> finish_unmasked(SecretBytes answer, const CRYPT_KEY_PAIR& own, ALG_ID hash) {
  const std::size_t size = own.curve().size();
  if (hash == kNoAgreementHash) {
    if (answer.size() != size && answer.size() != 2 * size) {
      return NTE_FAIL;
    }
    return SecretBytes{answer.view().first(size)};
  }
  if (answer.size() == getOrdinaryHashSize(hash)) {
    return answer;
  }
  if (answer.size() != 2 * size) {
    return NTE_FAIL;
  }
  std::ranges::reverse(answer.mutableView().first(size));
  std::ranges::reverse(answer.mutableView().last(size));
  return ComputeFullHash(hash, answer.view());
}

/// The key that a carrier agrees with its own, as material of the kind `kind`. `hash` is that of a VKO agreement, or
/// `kNoAgreementHash`. A carrier that can take a mask answers under one, so that the secret never crosses the
/// reader in the clear: the mask is added back into the material's value, where the key itself is never formed.
Expected<CRYPT_KEY_MATERIAL> create_exchange_key_on_fkc(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                        const CRYPT_KEY_PAIR& own, const CRYPT_KEY_PAIR& peer,
                                                        ByteView ukm, ALG_ID hash, MaskKind kind) {
  CRYPT_PRSG& generator = container.generator();
  const std::size_t size = agreed_size(hash, own);
  ASSIGN_OR_RETURN(const CarrierAgreement mode, kcar_is_able_dh(call, container, own.slot));
  if (mode == CarrierAgreement::None) {
    return NTE_FAIL;
  }
  ASSIGN_OR_RETURN(const Bytes peer_blob, ExportEllipticPublicKey(peer));
  SecretBytes mask;
  if (mode == CarrierAgreement::Mode2) {
    Expected<SecretBytes> drawn = random_secret(call, generator, size);
    if (drawn.failed()) {
      return NTE_FAIL;
    }
    mask = *std::move(drawn);
  }
  RETURN_IF_FAILED(notify_on_key_expiration(call, container, own.slot));
  ASSIGN_OR_RETURN(SecretBytes answer, kcar_perform_dh(call, container, own.slot, ukm, peer_blob, mask.view()));
  if (mode != CarrierAgreement::Mode2) {
    ASSIGN_OR_RETURN(const SecretBytes secret, finish_unmasked(std::move(answer), own, hash));
    return CreateKeyMaterial(call, generator, secret.view(), kind);
  }
  if (answer.size() != size) {
    return NTE_FAIL;
  }
  ASSIGN_OR_RETURN(const CRYPT_KEY_MATERIAL masked, CreateKeyMaterial(call, generator, answer.view(), MaskKind::ADD32));
  CRYPT_KEY_MATERIAL material{MaskKind::ADD32, apply_mask(MaskKind::ADD32, masked.value(), mask.view(), {}),
                              SecretBytes{masked.mask()}};
  RETURN_IF_FAILED(RemaskKeyMaterialAny(call, generator, material, kind));
  return material;
}

Expected<SecretBytes> agreed_point(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& own,
                                   const CRYPT_KEY_PAIR& peer, ByteView ukm) {
  Expected<SecretBytes> point = CalculateEccDH(own, ukm, peer);
  if (point.failed()) {
    return NTE_BAD_KEY;
  }
  if (is_stored(container, own)) {
    RETURN_IF_FAILED(DropContainerAuthentication(call, container));
  }
  return point;
}

Expected<CRYPT_KEY_MATERIAL> ecdh_material(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& own,
                                           const CRYPT_KEY_PAIR& peer) {
  if (is_on_functional_carrier(container, own)) {
    return create_exchange_key_on_fkc(call, container, own, peer, {}, kNoAgreementHash, MaskKind::ADD2);
  }
  ASSIGN_OR_RETURN(SecretBytes x, agreed_point(call, container, own, peer, {}));
  x.resize(own.curve().size());
  std::ranges::reverse(x.mutableView());
  return CreateKeyMaterial(call, container.generator(), x.view(), MaskKind::ADD2);
}

}  // namespace

Expected<SessionKeyPtr> CreateDHExchangeKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& own,
                                            const CRYPT_KEY_PAIR& peer, std::uint32_t flags) {
  if (&own.curve() != &peer.curve()) {
    return NTE_BAD_PUBLIC_KEY;
  }
  if (!is_on_functional_carrier(container, own) && !VerifyKeyMaterial(own.private_key)) {
    return NTE_BAD_KEY;
  }
  flags &= CRYPT_EXPORTABLE;
  if (!is_gost_key_pair(own.alg_id)) {
    ASSIGN_OR_RETURN(const CRYPT_KEY_MATERIAL material, ecdh_material(call, container, own, peer));
    return CreateSessionKey(call, container, {CALG_GENERIC_SECRET, flags}, material);
  }

  ASSIGN_OR_RETURN(
      SessionKeyPtr key,
      create_empty_session_key(call, container, {CALG_G28147, flags, get_def_cipher_params_by_algid(own.alg_id)}));
  key->alg_id = CALG_RUR_AGREEDKEY_DH;
  key->permissions.set(KeyPermission::Pregenerated);
  key->state.agreement = KeyAgreement{.own = DuplicateKeyPair(own),
                                      .peer = DuplicateKeyPair(peer),
                                      .hash = is_gost_2001_key(own.alg_id) ? CALG_GR3411 : CALG_GR3411_2012_256};
  return key;
}

bool awaits_agreement(const CRYPT_CIPHER_STATE& state, WrapDirection direction) {
  return state.agreement && (direction == WrapDirection::Export ? state.material : state.agreement->import_key).empty();
}

Expected<CRYPT_KEY_MATERIAL> PrepareExchangeECCDHKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                     const KeyAgreement& agreement, ByteView ukm) {
  if (!agreement.own || !agreement.peer) {
    return ERROR_INVALID_PARAMETER;
  }
  if (is_on_functional_carrier(container, *agreement.own)) {
    return create_exchange_key_on_fkc(call, container, *agreement.own, *agreement.peer, ukm, agreement.hash,
                                      MaskKind::ADD32);
  }
  ASSIGN_OR_RETURN(const SecretBytes point, agreed_point(call, container, *agreement.own, *agreement.peer, ukm));
  ASSIGN_OR_RETURN(const SecretBytes kek, ComputeFullHash(agreement.hash, point.view()));
  return CreateKeyMaterial(call, container.generator(), kek.view(), MaskKind::ADD32);
}

void keep_agreed_key(CRYPT_CIPHER_STATE& state, WrapDirection direction, CRYPT_KEY_MATERIAL material) {
  KeyAgreement& agreement = state.agreement.value();
  (direction == WrapDirection::Export ? state.material : agreement.import_key) = std::move(material);
  if (!state.material.empty() && !agreement.import_key.empty()) {
    agreement.own.reset();
    agreement.peer.reset();
  }
}

}  // namespace krsdk::csp
