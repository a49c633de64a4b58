#pragma once

#include <optional>
#include <string>
#include <vector>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/containers/format/header_schema.h"
#include "provider/core/container.h"
#include "provider/keys/material/key_material.h"
#include "provider/support/output_buffer.h"

// Keys that are split into parts, each kept in a container of its own. Everything here runs under the `CarrierLock` of
// the split container, which is always taken before that of a part.

namespace krsdk::csp {

struct PasswordRecord;

/// What is at hand of one part. Any of it may be missing.
struct KeyPart {
  CarrierRef carrier;
  CRYPT_KEY_MATERIAL exchange_share;
  CRYPT_KEY_MATERIAL signature_share;

  CRYPT_KEY_MATERIAL& share_of(KeySpec key_spec) {
    return key_spec == KeySpec::Exchange ? exchange_share : signature_share;
  }
  const CRYPT_KEY_MATERIAL& share_of(KeySpec key_spec) const {
    return key_spec == KeySpec::Exchange ? exchange_share : signature_share;
  }
};

struct PartDescription {
  /// A split of the keys of `owner`, with nothing at hand yet.
  PartDescription(const current_params& owner, std::uint32_t count, std::uint32_t needed);

  bool has_every_carrier() const;

  std::vector<KeyPart> parts;  ///< One for each index.
  std::uint32_t threshold;
  /// On the virtual reader a part goes by its unique name alone.
  bool unique_names_only;
};

/// The description of a split container, made from its header if it has none yet. `NTE_BAD_KEY_STATE` without either.
Expected<std::shared_ptr<PartDescription>> describe_parts(current_params& carrier);

/// The name under which a header lists `part`.
Expected<std::string> name_of_part(const PartDescription& split, const current_params& part);
bool is_part_named(const PartDescription& split, const current_params& part, std::string_view name);

/// Where the header of `carrier` lists `part`.
std::optional<std::uint32_t> find_listed_part(const current_params& carrier, const PartDescription& split,
                                              const current_params& part);

/// The split as a header lists it, with the names of the parts. `NTE_BAD_KEY_STATE` unless all of them are at hand.
Expected<GostKeyPartInfo> pack_part_of(const PartDescription& split);
GostKeyPartInfo pack_part_of_noname(const PartDescription& split);

/// The answer to `PP_PIN_INFO` for a split container: a `CRYPT_SPLIT_INFO`, and what follows it.
Status nk_info(const current_params& carrier, const OutputBuffer& output);

/// The parts that are to go with a split key which is deleted or made whole: none, unless the user agrees, and holds
/// the container's password. `password` is the one that the key is made whole under; else the kept one counts.
std::vector<std::string> parts_to_delete(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const current_params& carrier,
                                         Flags<AcquireFlag> flags, const PasswordRecord* password = nullptr);

/// A part that cannot be reached stays where it is.
void delete_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                  const std::vector<std::string>& names);

}  // namespace krsdk::csp
