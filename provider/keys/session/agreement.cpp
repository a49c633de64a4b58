#include "provider/keys/session/agreement.h"

#include <algorithm>

#include "provider/carriers/functional/key_agreement.h"
#include "provider/carriers/parameters/key_queries.h"
#include "provider/keys/blobs/public_key_blob.h"
#include "provider/keys/hash/hash.h"
#include "provider/keys/pairs/user_keys.h"

namespace krsdk::csp {
namespace {

bool is_stored(const CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& pair) {
  return pair.slot != KeySpec::None && container.carrier != nullptr;
}

bool is_on_functional_carrier(const CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& pair) {
  return is_stored(container, pair) && !kcar_is_old_csp(container);
}

Expected<SecretBytes> agree_on_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot,
                                       const CRYPT_KEY_PAIR& peer, ByteView ukm) {
  ASSIGN_OR_RETURN(const CarrierAgreement ability, kcar_is_able_dh(call, container, slot));
  if (ability == CarrierAgreement::None) {
    return NTE_FAIL;
  }
  ASSIGN_OR_RETURN(const Bytes peer_blob, ExportEllipticPublicKey(peer));
  return kcar_perform_dh(call, container, slot, ukm, peer_blob);
}

/// A carrier answers with the key, or leaves the hashing of the shared point to the provider.
Expected<SecretBytes> create_exchange_key_on_fkc(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 const KeyAgreement& agreement, ByteView ukm) {
  ASSIGN_OR_RETURN(SecretBytes answer, agree_on_carrier(call, container, agreement.own->slot, *agreement.peer, ukm));
  if (answer.size() == getOrdinaryHashSize(agreement.hash)) {
    return answer;
  }
  const std::size_t size = agreement.own->curve().size();
  if (answer.size() != 2 * size) {
    return NTE_FAIL;
  }
  std::ranges::reverse(answer.mutableView().first(size));
  std::ranges::reverse(answer.mutableView().last(size));
  return ComputeFullHash(agreement.hash, answer.view());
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

Expected<SecretBytes> ecdh_secret(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& own,
                                  const CRYPT_KEY_PAIR& peer) {
  const std::size_t size = own.curve().size();
  if (is_on_functional_carrier(container, own)) {
    ASSIGN_OR_RETURN(const SecretBytes answer, agree_on_carrier(call, container, own.slot, peer, {}));
    if (answer.size() != size && answer.size() != 2 * size) {
      return NTE_FAIL;
    }
    return SecretBytes{answer.view().first(size)};
  }
  ASSIGN_OR_RETURN(SecretBytes x, agreed_point(call, container, own, peer, {}));
  x.resize(size);
  std::ranges::reverse(x.mutableView());
  return x;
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
    ASSIGN_OR_RETURN(const SecretBytes secret, ecdh_secret(call, container, own, peer));
    ASSIGN_OR_RETURN(const CRYPT_KEY_MATERIAL material,
                     CreateKeyMaterial(call, container.generator(), secret.view(), MaskKind::ADD2));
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
    ASSIGN_OR_RETURN(const SecretBytes kek, create_exchange_key_on_fkc(call, container, agreement, ukm));
    return CreateKeyMaterial(call, container.generator(), kek.view(), MaskKind::ADD32);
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
