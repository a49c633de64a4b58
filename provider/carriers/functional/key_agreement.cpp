#include "provider/carriers/functional/key_agreement.h"

#include "provider/carriers/container/container.h"
#include "provider/carriers/fs/parameter_sets.h"
#include "provider/carriers/reader/functional.h"
#include "provider/keys/hash/hash.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kMaxUkmSize = 16;

/// The flag by which a carrier declares that it agrees with such a key.
std::optional<FkcFlag> ability_for_key(const CARRIER_KEY& key) {
  if (key.key_spec != KeySpec::Exchange && key.algorithm != CALG_GR3410EL &&
      !key.attributes.has(KeyAttribute::AgreementAllowed)) {
    return std::nullopt;
  }
  if (is_ecdsa_key(key.algorithm)) {
    return FkcFlag::AgreesEcdh;
  }
  if (!is_gost_key_pair(key.algorithm)) {
    return std::nullopt;
  }
  return is_gost_2001_key(key.algorithm) ? FkcFlag::AgreesGost2001 : FkcFlag::AgreesGost2012;
}

std::optional<FkcFlag> ability_for_provider(std::uint32_t provider_type) {
  switch (provider_type) {
    case PROV_GOST_2012_256:
    case PROV_GOST_2012_512:
      return FkcFlag::AgreesGost2012;
    case PROV_GOST_2001:
      return FkcFlag::AgreesGost2001;
    case PROV_ECDSA_FULL:
      return FkcFlag::AgreesEcdh;
    default:
      return std::nullopt;
  }
}

bool is_agreed_size(std::size_t size, std::size_t coordinate_size) {
  return size == getOrdinaryHashSize(CALG_GR3411_2012_256) || size == getOrdinaryHashSize(CALG_GR3411_2012_512) ||
         size == coordinate_size || size == 2 * coordinate_size;
}

}  // namespace

Expected<CarrierAgreement> kcar_is_able_dh(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec) {
  if (!container.carrier) {
    return traced(ERROR_INVALID_PARAMETER, "Invalid param ptrs");
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier));
  if (!carrier.is_functional()) {
    return CarrierAgreement::Mode1;
  }
  const CARRIER_KEY* key = carrier.stored.keys.find(key_spec);
  const auto ability = key != nullptr ? ability_for_key(*key) : ability_for_provider(container.provider_type);
  const Flags<FkcFlag> flags = carrier.fkc_flags;
  if (!ability || !flags.has(*ability) || flags.has(FkcFlag::AgreementMode1) == flags.has(FkcFlag::AgreementMode2)) {
    return CarrierAgreement::None;
  }
  return flags.has(FkcFlag::AgreementMode1) ? CarrierAgreement::Mode1 : CarrierAgreement::Mode2;
}

Expected<SecretBytes> kcar_perform_dh(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec, ByteView ukm,
                                      ByteView peer_blob, ByteView mask) {
  if (!container.carrier || ukm.size() > kMaxUkmSize) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier, kBeforeKeyUse));
  const CARRIER_KEY* key = carrier.stored.keys.find(key_spec);
  if (key == nullptr) {
    return NTE_NO_KEY;
  }
  ASSIGN_OR_RETURN(const BlobPoint peer, MakePointFromBlob(peer_blob));
  ASSIGN_OR_RETURN(SecretBytes agreed, car_agreement_simple(call, container, carrier,
                                                            {static_cast<std::uint32_t>(key_spec), key->algorithm},
                                                            peer.point, peer.coordinate_size, ukm, mask));
  if (!is_agreed_size(agreed.size(), peer.coordinate_size)) {
    return NTE_FAIL;
  }
  return agreed;
}

}  // namespace krsdk::csp
