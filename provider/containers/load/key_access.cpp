#include "provider/containers/load/key_access.h"

#include "provider/carriers/container/container.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/containers/load/key_slots.h"
#include "provider/containers/load/keys.h"
#include "provider/containers/write/fingerprints.h"
#include "provider/containers/write/rewrite.h"
#include "provider/core/container.h"

namespace krsdk::csp {
namespace {

Status rewrite_as_it_is(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, Salt salt,
                        Flags<WriteFlag> files) {
  RETURN_IF_FAILED(MakeSameSetInfo(call, container, carrier, carrier.stored.header_version, salt));
  carrier.plan->write_flags.set(files);
  return SetContainer(call, container, carrier);
}

Expected<StoredKey> hand_out(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CARRIER_KEY& slot) {
  const MaskKind kind = slot.algorithm == CALG_GR3412_2015_M ? MaskKind::ADD8 : classic_mask_kind(slot.algorithm);
  StoredKey key;
  ASSIGN_OR_RETURN(key.private_key,
                   DuplicateKeyMaterialAndRemask(call, generator, slot.private_key, kind, order_of(slot)));
  if (is_symmetric_key(slot.algorithm) || is_rsa_key(slot.algorithm)) {
    return key;
  }
  if (slot.public_key.empty()) {
    ASSIGN_OR_RETURN(slot.public_key,
                     get_public_material_from_private(call, generator, slot.algorithm, slot.private_key, slot.params));
  }
  key.public_key = slot.public_key;
  return key;
}

}  // namespace

Status kcar_load_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const CarrierLock lock{carrier};
  return ins_kcar_load_container(call, container, carrier);
}

Status ins_kcar_load_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.state.has(CarrierState::Deleted)) {
    return NTE_BAD_KEYSET;
  }
  if (!carrier.state.has(CarrierState::Present)) {
    RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier));
    const RewriteScope rewrite{carrier};
    return rewrite_as_it_is(call, container, carrier, Salt::Renew, {WriteFlag::Header, WriteFlag::NewSplit});
  }
  RETURN_IF_FAILED(
      prepare_for_container_operation(call, container, carrier, {Preparation::CheckCarrier, Preparation::ReadHeader}));
  if (carrier.stored.keys.has_keys && !carrier.is_functional()) {
    return car_load_remask_keys(call, container, carrier);
  }
  return PerformAuth(call, container, carrier, carrier.auth.main_kind());
}

Status car_load_remask_keys(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.is_new() || carrier.stored.keys.are_loaded()) {
    return {};
  }
  const RewriteScope rewrite{carrier};
  RETURN_IF_FAILED(load_exportable_container(call, container, carrier));
  if (!carrier.stored.keys.has_keys) {
    return {};
  }
  return rewrite_as_it_is(call, container, carrier, Salt::Keep, WriteFlag::Keys);
}

Status kcar_read_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  const CarrierLock lock{*container.carrier};
  return prepare_for_container_operation(call, container, *container.carrier, Preparation::ReadHeader);
}

Expected<Bytes> kcar_get_fp(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  const CarrierLock lock{*container.carrier};
  RETURN_IF_FAILED(kcar_read_carrier(call, container));
  const CARRIER_KEY* slot = container.carrier->stored.keys.find(key_spec);
  if (slot == nullptr) {
    return NTE_BAD_KEY;
  }
  if (!slot->fingerprint.empty()) {
    return slot->fingerprint;
  }
  return slot->public_key.empty() ? NTE_NOT_SUPPORTED : get_fp_from_pubkey(slot->algorithm, slot->public_key);
}

Expected<StoredKey> kcar_get_material_with_public(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                  current_params& carrier, KeySpec key_spec) {
  return car_get_material_with_public_and_basic_check(call, container, carrier, key_spec, true);
}

Expected<StoredKey> car_get_material_with_public_and_basic_check(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                 current_params& carrier, KeySpec key_spec,
                                                                 bool check_carrier) {
  const CarrierLock lock{carrier};
  if (carrier.state.has(CarrierState::Deleted)) {
    return NTE_BAD_KEYSET;
  }
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier,
                                                   check_carrier ? Preparation::CheckCarrier : Flags<Preparation>{}));
  RETURN_IF_FAILED(car_load_remask_keys(call, container, carrier));
  CARRIER_KEY* slot = carrier.stored.keys.find(key_spec);
  if (slot == nullptr || slot->private_key.empty()) {
    return NTE_NO_KEY;
  }
  if (carrier.generator) {
    RETURN_IF_FAILED(MixPRSG(call, *carrier.generator, container.generator()));
    SetPRSGInitFlags(container.generator(), SeedOrigin::Carrier);
  }
  return hand_out(call, container.generator(), *slot);
}

}  // namespace krsdk::csp
