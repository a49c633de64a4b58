#include "provider/keys/pairs/user_keys.h"

#include <chrono>

#include <fmt/chrono.h>

#include "provider/algorithms/certificate.h"
#include "provider/carriers/certificates/certificates.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/functional/carrier_check.h"
#include "provider/carriers/functional/key_creation.h"
#include "provider/carriers/functional/key_operations.h"
#include "provider/carriers/parameters/key_queries.h"
#include "provider/carriers/pins/pin_parameters.h"
#include "provider/carriers/windows/questions.h"
#include "provider/containers/key_families.h"
#include "provider/containers/load/key_access.h"
#include "provider/containers/load/public_keys.h"
#include "provider/containers/write/store_key.h"
#include "provider/keys/session/session_algorithms.h"
#include "provider/keys/session/session_key.h"
#include "provider/support/config.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

std::shared_ptr<const CRYPT_KEY_PAIR>& memory_slot(CRYPT_CONTAINER& container, KeySpec slot) {
  return slot == KeySpec::Exchange ? container.exchange_key : container.signature_key;
}

NewKey describe(const CRYPT_KEY_PAIR& pair) {
  return {.algorithm = pair.alg_id,
          .key_spec = pair.slot,
          .attributes = Flags<KeyAttribute>{pair.attributes},
          .has_digest_params = pair.parameters.digest_present,
          .params = pair.parameters.curve,
          .cipher_params = pair.parameters.cipher};
}

Expected<KeyPtr> open_master_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot, ALG_ID algorithm,
                                 LPCRYPT_PARAMS params, Flags<KeyAttribute> attributes) {
  std::uint32_t flags = attributes.rawValue() & CRYPT_EXPORTABLE;
  if (has_variable_length(algorithm)) {
    ASSIGN_OR_RETURN(const std::uint32_t bits, kcar_get_priv_keylen(call, container, slot));
    flags |= bits << kKeyBitsShift;
  }
  const LPCRYPT_PARAMS cipher_set = is_foreign_key(algorithm) || has_variable_length(algorithm) ? nullptr : params;
  ASSIGN_OR_RETURN(KeyPtr key, create_empty_session_key(call, container, {algorithm, flags, cipher_set}));
  key->permissions.set(KeyPermission::Stored);
  return key;
}

Expected<KeyPtr> open_key_pair(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot, ALG_ID algorithm,
                               LPCRYPT_PARAMS curve, KeyAttributes attributes) {
  KeyParameters parameters = default_key_parameters(algorithm, curve);
  parameters.digest_present = attributes.has_digest_params;
  ASSIGN_OR_RETURN(const LPCRYPT_PARAMS cipher, kcar_get_container_cipher_params(call, container));
  ASSIGN_OR_RETURN(const std::string certified_oid, kcar_get_key_enc_oid(call, container, slot));
  if (const LPCRYPT_PARAMS certified = FindeOIDPointer(certified_oid); certified != nullptr && certified->is_cipher()) {
    parameters.cipher = certified;
  } else if (cipher != nullptr) {
    parameters.cipher = cipher;
  }
  ASSIGN_OR_RETURN(KeyPtr key, create_empty_key_pair(algorithm, parameters, attributes.flags.rawValue()));
  return key;
}

Expected<KeyPtr> open_stored_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot) {
  const CarrierLock lock{*container.carrier};  // The answers must all be about the same key.
  ASSIGN_OR_RETURN(const KeyAttributes attributes, kcar_get_attributes(call, container, slot));
  ASSIGN_OR_RETURN(const ALG_ID algorithm, kcar_get_key_alg_id(call, container, slot));
  ASSIGN_OR_RETURN(const LPCRYPT_PARAMS params, kcar_get_key_param(call, container, slot));
  ASSIGN_OR_RETURN(KeyPtr key, is_symmetric_key(algorithm)
                                   ? open_master_key(call, container, slot, algorithm, params, attributes.flags)
                                   : open_key_pair(call, container, slot, algorithm, params, attributes));
  key->slot = slot;
  key->permissions.set(KeyPermission::OnCarrier);
  return key;
}

Status take_stored_key(CRYPT_KEY_PAIR& pair, StoredKey stored) {
  const bool same_curve = std::ranges::equal(stored.private_key.order(), pair.curve().order());
  if (!same_curve || (!pair.public_key.empty() && pair.public_key != stored.public_key)) {
    return NTE_BAD_KEY_STATE;  // The slot has been given another key since this object was made.
  }
  pair.private_key = std::move(stored.private_key);
  pair.public_key = std::move(stored.public_key);
  return {};
}

}  // namespace

bool keeps_keys_on_carrier(const CRYPT_CONTAINER& container) {
  return container.carrier != nullptr && !container.is_provider_wide();
}

Status install_user_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& pair) {
  if (pair.slot == KeySpec::None) {
    return {};
  }
  if (!keeps_keys_on_carrier(container)) {
    memory_slot(container, pair.slot) = DuplicateKeyPair(pair);
    return {};
  }
  if (!kcar_is_old_csp(container)) {
    return kcar_fkc_create_user_key(call, container, describe(pair), &pair.private_key).status();
  }
  return kcar_set_material(call, container, *container.carrier, pair.private_key, describe(pair));
}

Expected<KeyPairPtr> generate_user_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID algorithm,
                                       std::uint32_t attributes) {
  ASSIGN_OR_RETURN(const KeyParameters parameters, parameters_for_new_key(container, algorithm));
  ASSIGN_OR_RETURN(KeyPairPtr pair, create_empty_key_pair(algorithm, parameters, attributes));
  if (pair->slot != KeySpec::None && keeps_keys_on_carrier(container) && !kcar_is_old_csp(container) &&
      carrier_generates_keys(container)) {
    ASSIGN_OR_RETURN(pair->public_key, kcar_fkc_create_user_key(call, container, describe(*pair), nullptr));
    pair->permissions.set(KeyPermission::OnCarrier);
    return pair;
  }
  ASSIGN_OR_RETURN(pair, generate_key_pair(call, container, algorithm, attributes));
  RETURN_IF_FAILED(install_user_key(call, container, *pair));
  return pair;
}

Expected<KeyPairPtr> CreateCommonKeyFromImportedEllipticPrivateKeyMaterial(CSP_CALL_CTX& call,
                                                                           CRYPT_CONTAINER& container,
                                                                           CRYPT_KEY_MATERIAL private_key,
                                                                           ALG_ID algorithm, std::uint32_t attributes,
                                                                           const KeyParameters& parameters) {
  ASSIGN_OR_RETURN(KeyPairPtr pair,
                   create_key_pair(call, container, algorithm, parameters, std::move(private_key), attributes));
  RETURN_IF_FAILED(install_user_key(call, container, *pair));
  return pair;
}

Expected<KeyPtr> CreateUserCommonKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot) {
  if (slot != KeySpec::Exchange && slot != KeySpec::Signature) {
    return NTE_BAD_KEY;
  }
  if (keeps_keys_on_carrier(container)) {
    return open_stored_key(call, container, slot);
  }
  if (const auto& pair = memory_slot(container, slot)) {
    return DuplicateKeyPair(*pair);
  }
  return NTE_NO_KEY;
}

Expected<KeyPairPtr> open_user_key_pair(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot) {
  ASSIGN_OR_RETURN(const KeyPtr key, CreateUserCommonKey(call, container, slot));
  if (const CRYPT_KEY_PAIR* pair = as_key_pair(key.get())) {
    return DuplicateKeyPair(*pair);
  }
  return NTE_BAD_KEY;
}

Status CompleteUserKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY* key) {
  if (key == nullptr || key->slot == KeySpec::None || !keeps_keys_on_carrier(container)) {
    return {};
  }
  if (!key->permissions.has(KeyPermission::OnCarrier)) {
    return container.check_carrier ? kcar_check_carrier(call, container) : Status{};
  }
  if (!kcar_is_old_csp(container)) {
    CRYPT_KEY_PAIR* pair = as_key_pair(key);
    return pair != nullptr ? complete_public_key(call, container, *pair) : NTE_BAD_KEY;
  }
  RETURN_IF_FAILED(notify_on_key_expiration(call, container, key->slot));
  ASSIGN_OR_RETURN(StoredKey stored, kcar_get_material_with_public(call, container, *container.carrier, key->slot));
  if (CRYPT_KEY_PAIR* pair = as_key_pair(key)) {
    RETURN_IF_FAILED(take_stored_key(*pair, std::move(stored)));
  } else {
    RETURN_IF_FAILED(set_key_material(call, container, *as_session_key(key), stored.private_key));
  }
  key->permissions.clear(KeyPermission::OnCarrier);
  return kcar_is_disabled_caching(container) ? DropContainerAuthentication(call, container) : Status{};
}

Expected<ContainerPublicKey> GetPublicKeyFromCertificate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot) {
  ASSIGN_OR_RETURN(const Bytes certificate, kcar_get_certificate(call, container, slot));
  Expected<CertifiedKey> certified = parse_certificate_for_public_key(certificate);
  if (certified.failed() || !kcar_check_pubkey_fp(call, container, certified->public_key, slot)) {
    return NTE_BAD_FLAGS;
  }
  const Expected<KeyParameters> parameters = AlgorithmIdentifier_2_b(certified->algorithm);
  if (parameters.failed()) {
    return NTE_BAD_FLAGS;
  }
  return ContainerPublicKey{std::move(certified->public_key), parameters->curve};
}

Status complete_public_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY_PAIR& pair) {
  if (pair.public_key.empty() && pair.permissions.has(KeyPermission::OnCarrier)) {
    auto stored = kcar_get_public_key(call, container, pair.slot);
    if (stored.status() == NTE_NO_KEY) {
      stored = GetPublicKeyFromCertificate(call, container, pair.slot);
    }
    if (stored.ok() && stored->params == pair.parameters.curve) {
      pair.public_key = std::move(stored->value);
    } else if (!kcar_is_old_csp(container)) {
      return stored.failed() ? stored.status() : NTE_BAD_KEY_STATE;
    }
  }
  return pair.public_key.empty() ? CompleteUserKey(call, container, &pair) : Status{};
}

Status notify_on_key_expiration(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot) {
  using namespace std::chrono;
  const Expected<std::int64_t> notice_days = support_registry_get_long(kKeyExpirationNoticeDays);
  if (notice_days.failed() || *notice_days <= 0 || !keeps_keys_on_carrier(container)) {
    return {};
  }
  const Expected<Bytes> certificate = kcar_get_certificate(call, container, slot);
  const std::optional<std::int64_t> end = certificate.ok() ? algorithms::not_after_of(*certificate) : std::nullopt;
  if (!end) {
    return {};
  }
  const sys_seconds last{seconds{*end}};
  const sys_seconds now = time_point_cast<seconds>(system_clock::now());
  if (now >= last) {
    return traced(CERT_E_EXPIRED, "The key may be used until {:%Y-%m-%d %H:%M} UTC only", last);
  }
  if (now + days{*notice_days} >= last) {
    const std::string shown = fmt::format("{:%Y-%m-%d %H:%M} UTC", last);
    trace_warning("The key may be used until {} only", shown);
    key_expiry_notice(call, container, shown);
  }
  return {};
}

Status DropContainerAuthentication(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  return keeps_keys_on_carrier(container) ? kcar_clear_passwd(call, container, CRYPT_PIN_MEMORY_ONLY) : Status{};
}

}  // namespace krsdk::csp
