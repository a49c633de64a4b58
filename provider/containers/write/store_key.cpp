#include "provider/containers/write/store_key.h"

#include "provider/carriers/container/container.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/split/shares.h"
#include "provider/containers/load/header.h"
#include "provider/containers/load/key_slots.h"
#include "provider/containers/load/keys.h"
#include "provider/containers/write/fingerprints.h"
#include "provider/containers/write/part_containers.h"
#include "provider/containers/write/rewrite.h"
#include "provider/core/container.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// The key that stays is written anew with the one that comes.
Status load_present_keys(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.is_new()) {
    return {};
  }
  RETURN_IF_FAILED(refresh_container_info(call, container, carrier));
  if (!carrier.stored.keys.has_keys) {
    return {};
  }
  return traced(load_exportable_container(call, container, carrier), "Can not load key containers");
}

Status fill_carrier_struct(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const CRYPT_KEY_MATERIAL& material,
                           CARRIER_KEY& slot) {
  ASSIGN_OR_RETURN(slot.private_key,
                   traced(DuplicateKeyMaterialAndRemask(call, generator, material, classic_mask_kind(slot.algorithm),
                                                        order_of(slot)),
                          "Can not create same key"));
  if (is_symmetric_key(slot.algorithm)) {
    slot.key_length = has_variable_length(slot.algorithm) ? static_cast<std::uint32_t>(material.size()) : 0;
    ASSIGN_OR_RETURN(slot.fingerprint, hash_sym_key(slot.algorithm, slot.private_key));
    return {};
  }
  ASSIGN_OR_RETURN(slot.public_key,
                   get_public_material_from_private(call, generator, slot.algorithm, slot.private_key, slot.params));
  ASSIGN_OR_RETURN(slot.fingerprint, get_fp_from_pubkey(slot.algorithm, slot.public_key));
  return {};
}

Status plan_shares(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, const CARRIER_KEY& key) {
  if (is_rsa_key(key.algorithm)) {
    return NTE_BAD_ALGID;
  }
  if (!fits_into_parts(key)) {
    return NTE_BAD_LEN;
  }
  CONTAINER_SET_INFO& plan = *carrier.plan;
  if (carrier.reader_has(ReaderFeature::VirtualSplitKey) && !carrier.stored.keys.has_keys) {
    ASSIGN_OR_RETURN(plan.part_identifier, random_bytes(call, container.generator(), kPartIdentifierSize));
  }
  ASSIGN_OR_RETURN(const auto present, describe_parts(carrier));
  plan.parts = std::make_shared<PartDescription>(*present);
  plan.write_flags.set(WriteFlag::NewSplit, plan.kind == ContainerKind::Split && plan.parts->has_every_carrier());
  return split_parts(call, container, key, *plan.parts).ok() ? Status{} : NTE_FAIL;
}

bool may_replace(const CARRIER_KEY& old_key, const CARRIER_KEY& new_key, KeyOrigin origin) {
  if (origin == KeyOrigin::New && !is_symmetric_key(new_key.algorithm)) {
    return true;
  }
  const bool rewritable = origin == KeyOrigin::New && old_key.attributes.has(KeyAttribute::Rewritable);
  return old_key.key_length == new_key.key_length &&
         (rewritable || constantTimeEqual(old_key.fingerprint, new_key.fingerprint));
}

Status plan_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                const CRYPT_KEY_MATERIAL& material, const NewKey& key, KeyOrigin origin) {
  ASSIGN_OR_RETURN(CARRIER_KEY* const slot, prepare_new_set_key(call, container, carrier, key));
  RETURN_IF_FAILED(fill_carrier_struct(call, container.generator(), material, *slot));

  CONTAINER_SET_INFO& plan = *carrier.plan;
  const CARRIER_KEY* const old_key = carrier.stored.keys.find(key.key_spec);
  if (old_key != nullptr && !may_replace(*old_key, *slot, origin)) {
    return NTE_BAD_KEYSET;
  }
  plan.write_flags.set(WriteFlag::AskUser, slot->needs_consent() || (old_key != nullptr && old_key->needs_consent()));
  return is_split(plan.kind) ? plan_shares(call, container, carrier, *slot) : Status{};
}

/// Such a carrier keeps none of its keys in files, and none is handed to it here, so a container written now would name
/// a key that is kept nowhere. It is given its keys, or makes them, when they are created; and it replaces none.
Status refuse_on_functional_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    const NewKey& key) {
  if (!carrier.is_new()) {
    RETURN_IF_FAILED(refresh_container_info(call, container, carrier));
  }
  return carrier.stored.keys.find(key.key_spec) != nullptr ? NTE_BAD_ALGID : SCARD_E_UNSUPPORTED_FEATURE;
}

}  // namespace

Status kcar_set_material(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                         const CRYPT_KEY_MATERIAL& material, const NewKey& key) {
  return kcar_set_material_set_protection(call, container, carrier, material, key, KeyOrigin::New);
}

Status kcar_set_material_set_protection(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                        const CRYPT_KEY_MATERIAL& material, const NewKey& key, KeyOrigin origin) {
  if (key.key_spec == KeySpec::None ||
      (key.params == nullptr && !is_symmetric_key(key.algorithm) && !is_rsa_key(key.algorithm))) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!has_storable_length(key.algorithm, material.size())) {
    return NTE_BAD_LEN;
  }
  const CarrierLock lock{carrier};
  const RewriteScope rewrite{carrier};
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier, Preparation::CheckCarrier));
  if (carrier.is_functional()) {
    return refuse_on_functional_carrier(call, container, carrier, key);
  }
  RETURN_IF_FAILED(load_present_keys(call, container, carrier));
  RETURN_IF_FAILED(plan_key(call, container, carrier, material, key, origin));
  const auto write = is_split(carrier.plan->kind) ? set_split_container : SetContainer;
  RETURN_IF_FAILED(traced(write(call, container, carrier), "Can not set container"));
  log_create_key_info(carrier, key);
  return {};
}

void log_create_key_info(current_params& carrier, const NewKey& key) {
  const CarrierNames& names = carrier.names();
  trace_warning(R"(A new key was created. AlgId: 0x{:X}, KeySpec: 0x{:X}, Container: "{}", Reader: "{}", )"
                R"(Media unique name: "{}", Folder: "{}".)",
                key.algorithm, static_cast<std::uint32_t>(key.key_spec), names.container,
                get_current_reader_name(carrier), names.media_unique.empty() ? "n/a" : names.media_unique,
                names.folder.empty() ? names.container : names.folder);
}

}  // namespace krsdk::csp
