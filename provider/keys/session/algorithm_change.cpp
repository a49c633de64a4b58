#include "provider/keys/session/algorithm_change.h"

#include "provider/keys/session/agreement.h"
#include "provider/keys/session/session_algorithms.h"

namespace krsdk::csp {
namespace {

constexpr Flags<KeyPermission> kUecPermissions{KeyPermission::Read, KeyPermission::Write, KeyPermission::ExportKey,
                                               KeyPermission::ImportKey, KeyPermission::Stored};

Status rename(CRYPT_SESSION_KEY& key, ALG_ID target) {
  key.alg_id = target;
  return {};
}

Status end_message_and_rename(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, ALG_ID target) {
  RETURN_IF_FAILED(ResetSessionKey(call, container, key, NextIv::Random));
  return rename(key, target);
}

/// The key takes `material` for both directions, and forgets how it was agreed.
void settle_agreement(CRYPT_SESSION_KEY& key, CRYPT_KEY_MATERIAL material) {
  key.state.material = std::move(material);
  key.state.agreement.reset();
  key.permissions.clear(KeyPermission::Pregenerated);
}

Status from_gost28147(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, ALG_ID target) {
  if (is_uec_key(target)) {
    key.permissions = kUecPermissions;
    return rename(key, target);
  }
  return is_gost28147_export_key(target) ? end_message_and_rename(call, container, key, target) : NTE_FAIL;
}

Status from_gost28147_export(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, ALG_ID target) {
  if (target != CALG_G28147) {
    return is_gost28147_export_key(target) ? rename(key, target) : NTE_FAIL;
  }
  if (key.state.agreement) {
    CRYPT_KEY_MATERIAL material = key.state.material;
    if (material.empty()) {
      ASSIGN_OR_RETURN(material, PrepareExchangeECCDHKey(call, container, *key.state.agreement, key.state.iv));
    }
    settle_agreement(key, std::move(material));
  }
  return end_message_and_rename(call, container, key, target);
}

Status from_symmetric_512(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, ALG_ID target) {
  if (!is_kexp15_key(target)) {
    return NTE_FAIL;
  }
  set_key_algorithm(key, target);
  return resize_iv(call, container, key, GetDefaultIvLength(target, key.state.mode));
}

Status within_gost3412(CRYPT_SESSION_KEY& key, ALG_ID target) {
  const SessionAlgorithm* row = find_session_algorithm(target);
  const bool is_same_cipher = row != nullptr && row->cipher == key.state.cipher && !is_kexp15_key(target);
  return is_same_cipher && is_gost3412_key(key.alg_id) != is_gost3412_key(target) ? rename(key, target) : NTE_FAIL;
}

Status from_agreed(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, ALG_ID target) {
  if (is_gost28147_export_key(target)) {
    return rename(key, target);
  }
  const bool is_double_length = target == CALG_SYMMETRIC_512 || is_kexp15_key(target);
  const bool is_gost3412 = is_gost3412_key(target) || is_ecb_export_key(target);
  if (target != CALG_G28147 && !is_double_length && !is_gost3412) {
    return NTE_FAIL;
  }

  KeyAgreement agreement = key.state.agreement.value();
  if (is_double_length) {
    if (agreement.own && !is_gost_2012_512_key(agreement.own->alg_id)) {
      return NTE_BAD_ALGID;
    }
    agreement.hash = CALG_GR3411_2012_512;
  }
  ASSIGN_OR_RETURN(CRYPT_KEY_MATERIAL material, PrepareExchangeECCDHKey(call, container, agreement, key.state.iv));
  RETURN_IF_FAILED(RemaskKeyMaterialAny(call, container.generator(), material, find_session_algorithm(target)->mask));
  settle_agreement(key, std::move(material));
  if (target == CALG_G28147) {
    return rename(key, target);
  }

  set_key_algorithm(key, target);
  if (is_gost3412) {
    set_cipher_params(key.state, default_cipher_params(container, target));
    key.state.padding = PKCS5_PADDING;
  }
  return resize_iv(call, container, key, GetDefaultIvLength(target, key.state.mode));
}

}  // namespace

Status change_key_algorithm(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, ALG_ID target) {
  const ALG_ID current = key.alg_id;
  if (current == target) {
    return {};
  }
  if (current == CALG_G28147) {
    return from_gost28147(call, container, key, target);
  }
  if (is_gost28147_export_key(current) || is_uec_key(current)) {
    return from_gost28147_export(call, container, key, target);
  }
  if (current == CALG_SYMMETRIC_512) {
    return from_symmetric_512(call, container, key, target);
  }
  if (current == CALG_RUR_AGREEDKEY_DH) {
    return from_agreed(call, container, key, target);
  }
  return key.state.is_gost3412() && !is_kexp15_key(current) ? within_gost3412(key, target) : NTE_BAD_TYPE;
}

}  // namespace krsdk::csp
