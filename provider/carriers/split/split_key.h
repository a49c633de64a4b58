#pragma once

#include <span>

#include <krsdk/bytes.h>
#include <krsdk/csp/parameters.h>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/containers/format/header_schema.h"
#include "provider/core/key_algorithms.h"
#include "provider/keys/material/key_material.h"
#include "provider/support/status.h"

// Keys that are split into parts, each kept in a container of its own.

namespace krsdk::csp {

/// The parts of a split key that are at hand.
struct PartDescription {
  std::uint32_t part_count = 0;
  std::uint32_t threshold = 0;
  // Each by the index of the part. Any entry may be absent, and so may the whole row.
  std::vector<CarrierRef> carriers;
  std::vector<CRYPT_KEY_MATERIAL> exchange_shares;
  std::vector<CRYPT_KEY_MATERIAL> signature_shares;

  std::vector<CRYPT_KEY_MATERIAL>& shares_of(KeySpec key_spec) {
    return key_spec == KeySpec::Exchange ? exchange_shares : signature_shares;
  }
};

/// The split as a header lists it, with the names of the parts.
Expected<GostKeyPartInfo> pack_part_of(const PartDescription& parts);

inline GostKeyPartInfo pack_part_of_noname(const PartDescription& parts) {
  return {parts.part_count, parts.threshold, {}};
}

/// Splits a loaded key of the container into the shares of its `parts`. Runs under a `CarrierLock`.
Status split_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, KeySpec key_spec);

/// Collects enough parts, and rebuilds the keys from them. Runs under a `CarrierLock`.
Status verify_nk_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

// The provider parameters of split keys. Each takes the `CarrierLock` of the context's container.

/// Presents the parts, or for a new container chooses them. An entry of `parts` is null for a part that is not at hand.
Status kcar_set_pin_nk(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::span<const CarrierRef> parts,
                       const CRYPT_PIN_DESCRIPTOR& descriptor);
/// Splits the keys anew.
Status kcar_change_pin_nk(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::span<const CarrierRef> parts,
                          const CRYPT_PIN_DESCRIPTOR& descriptor);
/// Writes a part's share into its container.
Status kcar_nk_sync(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& part, std::uint32_t flags);
Expected<Bytes> kcar_get_nk_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);
Status kcar_set_nk_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView header);

}  // namespace krsdk::csp
