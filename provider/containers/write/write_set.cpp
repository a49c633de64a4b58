#include "provider/containers/write/write_set.h"

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/container/extensions.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/windows/questions.h"
#include "provider/containers/load/container_generator.h"
#include "provider/containers/load/key_access.h"
#include "provider/containers/load/key_slots.h"
#include "provider/containers/load/keys.h"
#include "provider/core/container.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// A header always describes a key. That of an empty container is a key of 2001 whose fingerprint only serves as salt.
Status describe_placeholder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CONTAINER_SET_INFO& plan) {
  CARRIER_KEY& key = plan.keys.primary;
  key.key_spec = KeySpec::Signature;
  key.algorithm = CALG_GR3410EL;
  key.params = FindeOIDPointer(id_GostR3410_2001_RaredeRur_A_ParamSet);
  key.has_digest_params = true;
  plan.hash_params = connect_container_lpcrypt_params(ParameterKind::Hash94);
  plan.cipher_params = connect_container_lpcrypt_params(ParameterKind::Cipher89);
  if (key.fingerprint.empty()) {
    auto drawn = random_bytes(call, container.generator(), kFingerprintSize);
    if (drawn.failed()) {
      return NTE_BAD_KEY_STATE;
    }
    key.fingerprint = *std::move(drawn);
  }
  return {};
}

/// The default encryption carrier takes over from the present one at the next write.
CarrierRef choose_encryption_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (!carrier.encryption_carrier) {
    return nullptr;
  }
  car_release_reader(carrier);
  CarrierRef preferred = get_default_encryption_carrier(carrier.layer);
  const bool changes = preferred && preferred != carrier.encryption_carrier && preferred.get() != &carrier &&
                       kcar_load_container(call, container, *preferred).ok();
  return changes ? preferred : carrier.encryption_carrier;
}

Status settle_security_level(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CONTAINER_SET_INFO& plan) {
  if (plan.level > kDefaultSecurityLevel && !container.is_silent() &&
      downgrade_secure_level_wnd(call, container).ok()) {
    plan.level = kDefaultSecurityLevel;
  }
  if (plan.level != kDefaultSecurityLevel) {
    return traced(NTE_BAD_KEYSET, "Wrong container security level: too high or too low for the provider");
  }
  return {};
}

void plan_for_key_files(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                        CONTAINER_SET_INFO& plan) {
  if (plan.kind == ContainerKind::None) {
    // Nobody has chosen a protection yet, so the first write asks for a password.
    plan.kind = ContainerKind::Password;
    plan.password_protected = carrier.is_software();
  }
  // Without a second copy no rewrite could survive an interruption.
  plan.mirrored = true;
  plan.auth_container = carrier.auth_container;
  plan.parts = carrier.parts;
  plan.encryption_carrier = choose_encryption_carrier(call, container, carrier);

  const bool wraps_under_encryption_carrier = supports_csp_key_files(carrier) && !is_split(plan.kind) &&
                                              carrier.reader_has(ReaderFeature::NeedsEncryptionCarrier);
  if (wraps_under_encryption_carrier || (plan.keys.has_keys && needs_signed_header(plan.keys.primary.algorithm))) {
    plan.header_version = kSignedHeaderVersion;
  }
}

LPCRYPT_PARAMS cipher_params_of(const NewKey& key) {
  return key.cipher_params != nullptr ? key.cipher_params : get_def_cipher_params_by_algid(key.algorithm);
}

bool suits_neighbour(const NewKey& key, const CARRIER_KEY& neighbour, LPCRYPT_PARAMS container_cipher) {
  if (is_symmetric_key(key.algorithm) || is_symmetric_key(neighbour.algorithm) ||
      !check_keys_non_hybrid(neighbour.algorithm, key.algorithm)) {
    return false;
  }
  return !is_gost_key_pair(key.algorithm) || cipher_params_of(key) == container_cipher;
}

Expected<CARRIER_KEY*> make_room_for(const NewKey& key, const current_params& carrier, CONTAINER_SET_INFO& plan) {
  CARRIER_KEY* slot = plan.keys.find(key.key_spec);
  if (slot != nullptr && (slot->algorithm != key.algorithm || carrier.is_functional())) {
    return NTE_BAD_ALGID;
  }
  for (const CARRIER_KEY* neighbour : plan.keys.present()) {
    if (neighbour != slot && !suits_neighbour(key, *neighbour, plan.cipher_params)) {
      return NTE_BAD_ALGID;
    }
  }
  if (slot == nullptr) {
    slot = plan.keys.has_keys ? &plan.keys.secondary.emplace() : &plan.keys.primary;
  }
  plan.keys.has_keys = true;
  return slot;
}

Status follow_primary_key(const NewKey& key, CONTAINER_SET_INFO& plan) {
  if (needs_signed_header(key.algorithm)) {
    plan.header_version = kSignedHeaderVersion;
  }
  use_default_parameter_sets(plan);
  if (is_gost_key_pair(key.algorithm)) {
    plan.cipher_params = cipher_params_of(key);
  }
  const bool needs_cipher = !is_foreign_key(key.algorithm) && key.algorithm != CALG_GOST_GENERIC_SECRET;
  return needs_cipher && plan.cipher_params == nullptr ? NTE_BAD_TYPE : Status{};
}

Status add_extensions(const Extensions& extensions, CONTAINER_SET_INFO& plan) {
  std::vector<ExtensionChange> changes;
  for (const Extension& extension : extensions) {
    changes.push_back({extension.oid, extension.value});
  }
  ASSIGN_OR_RETURN(plan.extensions, AddExtensionToList(plan.extensions, changes));
  return {};
}

Expected<CARRIER_KEY*> plan_new_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    const NewKey& key) {
  CONTAINER_SET_INFO& plan = *carrier.plan;
  ASSIGN_OR_RETURN(CARRIER_KEY* const slot, make_room_for(key, carrier, plan));
  *slot = {};
  slot->algorithm = key.algorithm;
  slot->key_spec = key.key_spec;
  slot->attributes = key.attributes;
  slot->has_digest_params = key.has_digest_params;
  slot->params = key.params;

  if (slot == &plan.keys.primary) {
    RETURN_IF_FAILED(follow_primary_key(key, plan));
  }
  if (!carrier.is_functional()) {
    RETURN_IF_FAILED(mix_into_carrier_generator(call, container, carrier));
  }
  RETURN_IF_FAILED(add_extensions(key.extensions, plan));
  plan.write_flags.set(WriteFlag::Header);
  return slot;
}

}  // namespace

bool supports_csp_key_files(const current_params& carrier) {
  return carrier.has_software_keys() && !carrier.reader_has(ReaderFeature::Removable);
}

Status MakeSameSetInfo(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, std::uint32_t version,
                       Salt salt) {
  if (carrier.plan) {
    return ERROR_BUSY;
  }
  auto plan = std::make_unique<CONTAINER_SET_INFO>();
  static_cast<ContainerContent&>(*plan) = carrier.stored;
  plan->header_version = carrier.is_functional() ? kSignedHeaderVersion : version;
  if (!carrier.is_functional()) {
    plan_for_key_files(call, container, carrier, *plan);
  }
  if (plan->header_version != kClassicHeaderVersion && plan->header_version != kSignedHeaderVersion) {
    return NTE_BAD_KEYSET;
  }
  if (!plan->keys.has_keys) {
    RETURN_IF_FAILED(describe_placeholder(call, container, *plan));
  }
  if (salt == Salt::Renew || !plan->keys.has_keys) {
    plan->salt.clear();
  }
  RETURN_IF_FAILED(settle_security_level(call, container, *plan));
  carrier.plan = std::move(plan);
  return {};
}

Expected<CARRIER_KEY*> prepare_new_set_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           const NewKey& key) {
  const bool replaces = carrier.stored.keys.find(key.key_spec) != nullptr;
  RETURN_IF_FAILED(
      MakeSameSetInfo(call, container, carrier, carrier.stored.header_version, replaces ? Salt::Renew : Salt::Keep));
  auto slot = plan_new_key(call, container, carrier, key);
  if (slot.failed()) {
    DeleteSetInfo(carrier);
  }
  return slot;
}

void DeleteSetInfo(current_params& carrier) { carrier.plan.reset(); }

RewriteScope::~RewriteScope() {
  DeleteSetInfo(carrier_);
  clear_unmasked_keys_info(carrier_);
}

}  // namespace krsdk::csp
