#include "provider/carriers/split/split_key.h"
#include "provider/carriers/split/virtual_containers.h"

namespace krsdk::csp {

Expected<GostKeyPartInfo> pack_part_of(const PartDescription& /*parts*/) { return NTE_NOT_SUPPORTED; }

Status split_parts(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*carrier*/,
                   KeySpec /*key_spec*/) {
  return NTE_NOT_SUPPORTED;
}

Status verify_nk_password(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*carrier*/) {
  return NTE_NOT_SUPPORTED;
}

Expected<Bytes> vnk_find(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*carrier*/,
                         Flags<AcquireFlag> /*flags*/, std::string_view /*name*/, PartScan /*scan*/) {
  return NTE_NOT_SUPPORTED;
}

Expected<std::vector<std::string>> vnk_enum_open(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/,
                                                 current_params& /*carrier*/) {
  return NTE_NOT_SUPPORTED;
}

Status vnk_load(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*carrier*/) {
  return NTE_NOT_SUPPORTED;
}

Status vnk_set(current_params& /*carrier*/, Bytes /*header*/) { return NTE_NOT_SUPPORTED; }

Status vnk_remove(current_params& /*carrier*/) { return NTE_NOT_SUPPORTED; }

Status kcar_set_pin_nk(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, std::span<const CarrierRef> /*parts*/,
                       const CRYPT_PIN_DESCRIPTOR& /*descriptor*/) {
  return NTE_NOT_SUPPORTED;
}

Status kcar_change_pin_nk(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, std::span<const CarrierRef> /*parts*/,
                          const CRYPT_PIN_DESCRIPTOR& /*descriptor*/) {
  return NTE_NOT_SUPPORTED;
}

Status kcar_nk_sync(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*part*/,
                    std::uint32_t /*flags*/) {
  return NTE_NOT_SUPPORTED;
}

Expected<Bytes> kcar_get_nk_header(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/) { return NTE_NOT_SUPPORTED; }

Status kcar_set_nk_header(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, ByteView /*header*/) {
  return NTE_NOT_SUPPORTED;
}

}  // namespace krsdk::csp
