#include "provider/containers/write/part_containers.h"

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/container/extensions.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/split/split_key.h"
#include "provider/carriers/split/virtual_containers.h"
#include "provider/containers/format/der.h"
#include "provider/containers/format/header_encoding.h"
#include "provider/containers/format/identifiers.h"
#include "provider/containers/write/store_key.h"

namespace krsdk::csp {
namespace {

Status sync_one_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const current_params& carrier,
                    const CARRIER_KEY& source, current_params& part, std::uint32_t index) {
  const std::vector<CRYPT_KEY_MATERIAL>& shares = carrier.parts->shares_of(source.key_spec);
  if (index >= shares.size() || shares[index].empty()) {
    return NTE_BAD_KEYSET;
  }
  NewKey key{.algorithm = source.algorithm,
             .key_spec = source.key_spec,
             .attributes = source.attributes,
             .has_digest_params = source.has_digest_params,
             .params = source.params};
  // A share of a curve key is a key on that curve. Any other share is mere bytes, unless it is the whole key.
  const bool whole_key = carrier.parts->threshold == 1;
  if (!whole_key && (is_symmetric_key(source.algorithm) || is_rsa_key(source.algorithm))) {
    key.algorithm = is_gost_symmetric_key(source.algorithm) ? CALG_GOST_GENERIC_SECRET : CALG_GENERIC_SECRET;
    key.params = nullptr;
  }
  return kcar_set_material_set_protection(call, container, part, shares[index], key, KeyOrigin::Copy);
}

Expected<Bytes> encode_virtual_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                      std::uint32_t index) {
  ASSIGN_OR_RETURN(const CspVirtualKeyHeader header, format_nk2_extension(call, container, carrier, index));
  if (auto image = der_encode(header)) {
    return *std::move(image);
  }
  return NTE_FAIL;
}

}  // namespace

Status carrier_sync(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, current_params& part,
                    std::uint32_t index) {
  if (!carrier.parts) {
    return NTE_BAD_KEY_STATE;
  }
  car_release_reader(carrier);  // The part may be in the same reader.
  for (const KeySpec key_spec : {KeySpec::Signature, KeySpec::Exchange}) {
    const CARRIER_KEY* key = carrier.stored.keys.find(key_spec);
    if (key != nullptr && !key->private_key.empty()) {
      RETURN_IF_FAILED(sync_one_key(call, container, carrier, *key, part, index));
    }
  }
  return {};
}

Status synchronize_all_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const PartDescription* parts = carrier.parts.get();
  if (parts == nullptr || parts->carriers.size() < parts->part_count ||
      std::ranges::count(parts->carriers, nullptr) != 0) {
    return SCARD_W_WRONG_CHV;
  }
  for (std::uint32_t index = 0; index < parts->part_count; ++index) {
    RETURN_IF_FAILED(carrier_sync(call, container, carrier, *parts->carriers[index], index));
  }
  return {};
}

Status write_nk2_extension(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                           current_params& part, std::uint32_t index) {
  ASSIGN_OR_RETURN(Bytes image, encode_virtual_header(call, container, carrier, index));
  const ExtensionChange change{std::string{id_RaredeRur_private_keys_extension_shared_container}, std::move(image)};
  return ins_kcar_set_extension_ex(call, container, part, {&change, 1});
}

Status vnk_synchronize_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  ASSIGN_OR_RETURN(Bytes image, encode_virtual_header(call, container, carrier, 0));
  RETURN_IF_FAILED(vnk_set(carrier, std::move(image)));
  for (std::uint32_t index = 0; carrier.parts && index < carrier.parts->carriers.size(); ++index) {
    if (const CarrierRef& part = carrier.parts->carriers[index]) {
      RETURN_IF_FAILED(write_nk2_extension(call, container, carrier, *part, index));
    }
  }
  return {};
}

}  // namespace krsdk::csp
