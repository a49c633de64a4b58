#include "provider/carriers/functional/key_creation.h"

#include <algorithm>
#include <climits>

#include "platform/base/ownership.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/fs/parameter_sets.h"
#include "provider/carriers/reader/folders.h"
#include "provider/carriers/reader/functional.h"
#include "provider/containers/load/header.h"
#include "provider/containers/load/key_slots.h"
#include "provider/containers/load/public_keys.h"
#include "provider/containers/write/fingerprints.h"
#include "provider/containers/write/rewrite.h"
#include "provider/containers/write/store_key.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kCarrierSeedSize = 32;

bool has_flag(const CRYPT_CONTAINER& container, FkcFlag flag) {
  if (!container.carrier) {
    return false;
  }
  const CarrierLock lock{*container.carrier};
  return container.carrier->fkc_flags.has(flag);
}

bool is_within(std::uint32_t bits, const RsaLengthRange& range) {
  return bits >= range.minimum && bits <= range.maximum &&
         (range.step == 0 || (bits - range.minimum) % range.step == 0);
}

/// Brings the key that a slot of the write plan describes into being on the carrier.
class KeyCreation {
 public:
  KeyCreation(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, CARRIER_KEY& slot)
      : call_{call}, container_{container}, carrier_{carrier}, slot_{slot} {
    const bool wants_agreement = slot.key_spec == KeySpec::Exchange || slot.algorithm == CALG_GR3410EL ||
                                 slot.attributes.has(KeyAttribute::AgreementAllowed);
    const bool can_agree = carrier.fkc_flags.hasAny({FkcFlag::AgreementMode1, FkcFlag::AgreementMode2});
    request_.key_spec = static_cast<std::uint32_t>(slot.key_spec);
    request_.algorithm = slot.algorithm;
    request_.permissions = slot.attributes.rawValue() & ((1U << kModulusBitsShift) - 1);
    request_.able_dh = wants_agreement && can_agree ? 1 : 0;
  }

  Status check_support() {
    if (is_rsa_key(slot_.algorithm)) {
      ASSIGN_OR_RETURN(const RsaLengthRange range, car_userkey_rsa_len_range(call_, container_, carrier_));
      return is_within(modulus_bits(), range) ? ERROR_SUCCESS : SCARD_E_UNSUPPORTED_FEATURE;
    }
    const auto curve = ec_oid_to_rdr_id(slot_.params != nullptr ? slot_.params->oid : "");
    if (curve.failed()) {
      return SCARD_E_UNSUPPORTED_FEATURE;
    }
    request_.curve = *curve;
    request_.oid = slot_.params->oid.data();
    ASSIGN_OR_RETURN(const bool supported, car_userkey_oid_satisfies(call_, container_, carrier_, slot_.params->oid));
    return supported ? ERROR_SUCCESS : SCARD_E_UNSUPPORTED_FEATURE;
  }

  /// Leaves the public key in the slot.
  Status run(const CRYPT_KEY_MATERIAL* material) {
    ASSIGN_OR_RETURN(slot_.public_key, material != nullptr ? hand_over(*material) : generate());
    ASSIGN_OR_RETURN(slot_.fingerprint, get_fp_from_pubkey(slot_.algorithm, slot_.public_key));
    if (request_.able_dh == 0) {
      slot_.attributes.clear(KeyAttribute::AgreementAllowed);
    }
    return {};
  }

 private:
  std::uint32_t modulus_bits() const { return slot_.attributes.rawValue() >> kModulusBitsShift; }

  Expected<Bytes> hand_over(const CRYPT_KEY_MATERIAL& material) {
    CRYPT_PRSG& generator = container_.generator();
    ASSIGN_OR_RETURN(auto key,
                     DuplicateKeyMaterialAndRemask(call_, generator, material, MaskKind::MULGFQ, order_of(slot_)));
    ASSIGN_OR_RETURN(Bytes public_key,
                     get_public_material_from_private(call_, generator, slot_.algorithm, key, slot_.params));
    RETURN_IF_FAILED(car_simple_key_set(call_, container_, carrier_, request_, key, public_key));
    return public_key;
  }

  Expected<Bytes> generate() {
    ASSIGN_OR_RETURN(const SecretBytes seed, random_secret(call_, container_.generator(), kCarrierSeedSize));
    if (is_rsa_key(slot_.algorithm)) {
      ASSIGN_OR_RETURN(const CarrierRsaPublicKey key, car_simple_rsa_key_gen(call_, container_, carrier_, request_,
                                                                             modulus_bits() / CHAR_BIT, seed.view()));
      return rsa_pubkey_to_asn1_blob(key);
    }
    ASSIGN_OR_RETURN(const CarrierPoint point, car_simple_key_gen(call_, container_, carrier_, request_, seed.view()));
    Bytes public_key = point_from_carrier(point, slot_.params->key_size());
    if (!slot_.params->curve()->is_public_key(public_key)) {
      return NTE_BAD_PUBLIC_KEY;
    }
    return public_key;
  }

  CSP_CALL_CTX& call_;
  CRYPT_CONTAINER& container_;
  current_params& carrier_;
  CARRIER_KEY& slot_;
  NewCarrierKey request_{};
};

/// For a carrier that has written the container along with the key.
Status read_container_back(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, KeySpec key_spec) {
  ASSIGN_OR_RETURN(FKCKCRead info, read_header_info(call, container, carrier, AlgorithmFilter::Any));
  if (info.keys.find(key_spec) == nullptr) {
    return NTE_BAD_KEY;
  }
  carrier.state.clear({CarrierState::BeingCreated, CarrierState::FreshFolder});
  adopt_header_info(carrier, std::move(info));
  return {};
}

void remove_new_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  static_cast<void>(car_folder_clear(call, container, carrier));
  carrier.state.clear({CarrierState::Present, CarrierState::FreshFolder});
}

Status create_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, const NewKey& key,
                  const CRYPT_KEY_MATERIAL* material) {
  const RewriteScope rewrite{carrier};
  ASSIGN_OR_RETURN(CARRIER_KEY* const slot, prepare_new_set_key(call, container, carrier, key));
  KeyCreation creation{call, container, carrier, *slot};
  RETURN_IF_FAILED(creation.check_support());

  const bool needs_folder = carrier.is_new() && !carrier.state.has(CarrierState::Present);
  if (needs_folder) {
    RETURN_IF_FAILED(create_container_folder(call, container, carrier));
  }
  ScopeExit undo{[&] {
    if (needs_folder) {
      remove_new_folder(call, container, carrier);
    }
    carrier.state.clear(CarrierState::HeaderCurrent);  // The carrier may have kept the key all the same.
  }};
  RETURN_IF_FAILED(creation.run(material));
  const bool is_written =
      material == nullptr && carrier.fkc_flags.has({FkcFlag::KeepsKeyInfo, FkcFlag::WritesContainer});
  RETURN_IF_FAILED(is_written ? read_container_back(call, container, carrier, key.key_spec)
                              : SetContainer(call, container, carrier));
  undo.dismiss();
  return {};
}

}  // namespace

Expected<Bytes> kcar_fkc_create_user_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const NewKey& key,
                                         const CRYPT_KEY_MATERIAL* material) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier,
                                                   carrier.is_new() ? Flags<Preparation>{} : kBeforeKeyUse));
  if (key.key_spec != KeySpec::Exchange && key.key_spec != KeySpec::Signature) {
    return NTE_BAD_ALGID;
  }
  if (material != nullptr && (!kcar_is_able_set_key(container) || is_rsa_key(key.algorithm))) {
    return SCARD_E_UNSUPPORTED_FEATURE;
  }
  RETURN_IF_FAILED(create_key(call, container, carrier, key, material));
  log_create_key_info(carrier, key);
  return carrier.stored.keys.find(key.key_spec)->public_key;
}

bool kcar_is_able_set_key(const CRYPT_CONTAINER& container) { return has_flag(container, FkcFlag::AcceptsKeys); }

bool kcar_is_bad_rng(const CRYPT_CONTAINER& container) { return has_flag(container, FkcFlag::BadRandom); }

bool carrier_generates_keys(const CRYPT_CONTAINER& container) {
  return has_flag(container, FkcFlag::GeneratesKeys) &&
         !(kcar_is_bad_rng(container) && kcar_is_able_set_key(container));
}

Expected<bool> car_userkey_oid_satisfies(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                         std::string_view oid) {
  const auto oids = car_userkey_oids_list(call, container, carrier);
  if (oids.status() != ERROR_NOT_SUPPORTED) {
    RETURN_IF_FAILED(oids);
    return std::ranges::count(*oids, oid) > 0;
  }
  ASSIGN_OR_RETURN(const CarrierCurve curve, ec_oid_to_rdr_id(oid));
  ASSIGN_OR_RETURN(const auto curves, car_userkey_elliptic_curve_id_list(call, container, carrier));
  return std::ranges::count(curves, curve) > 0;
}

}  // namespace krsdk::csp
