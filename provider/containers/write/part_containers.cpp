#include "provider/containers/write/part_containers.h"

#include <functional>
#include <utility>

#include "provider/carriers/container/container.h"
#include "provider/carriers/container/extensions.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/split/split_key.h"
#include "provider/carriers/split/virtual_containers.h"
#include "provider/containers/format/header_encoding.h"
#include "provider/containers/load/header.h"
#include "provider/containers/write/fingerprints.h"
#include "provider/containers/write/rewrite.h"
#include "provider/containers/write/store_key.h"

namespace krsdk::csp {

PendingSplit::PendingSplit(std::unique_ptr<CONTAINER_SET_INFO> waiting, const current_params& carrier)
    : plan{std::move(waiting)},
      was_new{carrier.is_new()},
      header_image{carrier.stored.header_image},
      written(plan->parts->parts.size(), false) {}

PendingSplit::~PendingSplit() = default;

namespace {

/// What the header of a part says of its keys now.
Expected<KeySlots> keys_in_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& part) {
  const CarrierLock lock{part};
  if (part.is_new()) {
    return KeySlots{};
  }
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, part));
  RETURN_IF_FAILED(refresh_container_info(call, container, part));
  return part.stored.keys;
}

/// Refuses a part that could not come to hold a share of each of `keys`.
Status check_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const KeySlots& keys, const KeyPart& shares,
                  current_params& part) {
  ASSIGN_OR_RETURN(KeySlots held, keys_in_part(call, container, part));
  for (const CARRIER_KEY* key : keys.present()) {
    const CRYPT_KEY_MATERIAL& share = shares.share_of(key->key_spec);
    CARRIER_KEY* const present = held.find(key->key_spec);
    // The shares of a key that was split earlier are not at hand, and are in their parts already.
    const bool fits = share.empty() ? present != nullptr
                                    : present == nullptr || verify_fp(call, container.generator(), *present, share);
    if (!fits) {
      return NTE_BAD_KEYSET;
    }
  }
  return {};
}

Status sync_one_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CARRIER_KEY& source,
                    const CRYPT_KEY_MATERIAL& share, bool whole_key, current_params& part) {
  NewKey key{.algorithm = source.algorithm,
             .key_spec = source.key_spec,
             .attributes = source.attributes,
             .has_digest_params = source.has_digest_params,
             .params = source.params};
  // A share of a curve key is a key on that curve. Any other share is mere bytes, unless it is the whole key.
  if (!whole_key && is_symmetric_key(source.algorithm)) {
    key.algorithm = is_gost_symmetric_key(source.algorithm) ? CALG_GOST_GENERIC_SECRET : CALG_GENERIC_SECRET;
    key.params = nullptr;
  }
  return kcar_set_material_set_protection(call, container, part, share, key, KeyOrigin::Copy);
}

Status write_shares(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const KeySlots& keys, const PartDescription& split,
                    const KeyPart& shares, current_params& part) {
  for (const KeySpec key_spec : {KeySpec::Signature, KeySpec::Exchange}) {
    const CARRIER_KEY* key = keys.find(key_spec);
    if (key != nullptr && !shares.share_of(key_spec).empty()) {
      RETURN_IF_FAILED(sync_one_key(call, container, *key, shares.share_of(key_spec), split.threshold == 1, part));
    }
  }
  return {};
}

Expected<Bytes> encode_virtual_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                      std::uint32_t index) {
  ASSIGN_OR_RETURN(const CspVirtualKeyHeader header, format_nk2_extension(call, container, carrier, index));
  if (auto image = der_encode(header)) {
    return *std::move(image);
  }
  return NTE_FAIL;
}

/// Stores the header of a virtual container in one of its parts, once that holds a share of every key. Found by a scan
/// any earlier, it would hide the header that goes with the shares which do exist.
Status write_nk2_extension(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                           current_params& part, std::uint32_t index) {
  ASSIGN_OR_RETURN(const KeySlots held, keys_in_part(call, container, part));
  const auto is_held = [&](const CARRIER_KEY* key) { return held.find(key->key_spec) != nullptr; };
  if (!held.has_keys || !std::ranges::all_of(carrier.stored.keys.present(), is_held)) {
    return {};
  }
  ASSIGN_OR_RETURN(Bytes image, encode_virtual_header(call, container, carrier, index));
  const ExtensionChange change{std::string{id_RaredeRur_private_keys_extension_shared_container}, std::move(image)};
  return ins_kcar_set_extension_ex(call, container, part, {&change, 1});
}

/// A virtual container has no files, so one whose new header cannot be published goes back to what it was.
Status set_virtual_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  ContainerDescription previous = carrier.stored;
  std::shared_ptr<PartDescription> previous_parts = carrier.parts;
  RETURN_IF_FAILED(SetContainer(call, container, carrier));
  const Status published = vnk_synchronize_parts(call, container, carrier);
  if (published.failed()) {
    carrier.stored = std::move(previous);
    carrier.parts = std::move(previous_parts);
  }
  return published;
}

/// Where the plan puts `part`: by the part itself, else by its name.
std::optional<std::uint32_t> planned_index(const CONTAINER_SET_INFO& plan, const current_params& part) {
  const std::vector<KeyPart>& parts = plan.parts->parts;
  const auto known = std::ranges::find(parts, &part, [](const KeyPart& entry) { return entry.carrier.get(); });
  if (known != parts.end()) {
    return known - parts.begin();
  }
  for (std::uint32_t index = 0; index < parts.size(); ++index) {
    const bool is_listed = plan.part_info && index < plan.part_info->containers.size();
    const std::string name = parts[index].carrier ? name_of_part(*plan.parts, *parts[index].carrier).value_or("")
                             : is_listed          ? plan.part_info->containers[index]
                                                  : std::string{};
    if (!name.empty() && is_part_named(*plan.parts, part, name)) {
      return index;
    }
  }
  return std::nullopt;
}

/// Writes the container by the waiting plan, unless it has been rewritten otherwise meanwhile.
Status carry_out_pending(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const std::shared_ptr<PendingSplit> pending = std::exchange(container.pending_split, nullptr);
  const RewriteScope rewrite{carrier};
  if (!pending->was_new) {
    RETURN_IF_FAILED(refresh_container_info(call, container, carrier));
  }
  if (carrier.is_new() != pending->was_new || carrier.stored.header_image != pending->header_image) {
    return NTE_BAD_KEY_STATE;
  }
  carrier.plan = std::move(pending->plan);
  return SetContainer(call, container, carrier);
}

}  // namespace

Status set_split_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const CONTAINER_SET_INFO& plan = *carrier.plan;
  const PartDescription& split = *plan.parts;
  const bool is_virtual = carrier.reader_has(ReaderFeature::VirtualSplitKey);
  const bool has_listed_parts = !is_virtual && plan.kind == ContainerKind::Split;
  if (has_listed_parts && !container.is_silent() && !split.has_every_carrier()) {
    return SCARD_W_WRONG_CHV;
  }
  car_release_reader(carrier);  // A part may be in the same reader.
  for (const KeyPart& part : split.parts) {
    if (part.carrier) {
      RETURN_IF_FAILED(check_part(call, container, plan.keys, part, *part.carrier));
    }
  }
  if (is_virtual) {
    return set_virtual_container(call, container, carrier);
  }
  if (!has_listed_parts) {
    return SetContainer(call, container, carrier);
  }
  if (container.is_silent()) {
    container.pending_split = std::make_shared<PendingSplit>(std::move(carrier.plan), carrier);
    return {};
  }
  for (const KeyPart& part : split.parts) {
    RETURN_IF_FAILED(write_shares(call, container, plan.keys, split, part, *part.carrier));
  }
  return SetContainer(call, container, carrier);
}

Status sync_pending_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                         const CarrierRef& part) {
  PendingSplit& pending = *container.pending_split;
  const CONTAINER_SET_INFO& plan = *pending.plan;
  PartDescription& split = *plan.parts;
  const std::optional<std::uint32_t> index = planned_index(plan, *part);
  if (!index) {
    return SCARD_W_WRONG_CHV;
  }
  KeyPart& shares = split.parts[*index];
  car_release_reader(carrier);  // The part may be in the same reader.
  RETURN_IF_FAILED(check_part(call, container, plan.keys, shares, *part));
  RETURN_IF_FAILED(write_shares(call, container, plan.keys, split, shares, *part));
  shares.carrier = part;
  pending.written[*index] = true;
  return std::ranges::all_of(pending.written, std::identity{}) ? carry_out_pending(call, container, carrier) : Status{};
}

Status carrier_sync(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, current_params& part,
                    std::uint32_t index) {
  const std::shared_ptr<const PartDescription> split = carrier.parts;
  if (!split || index >= split->parts.size()) {
    return NTE_BAD_KEY_STATE;
  }
  car_release_reader(carrier);  // The part may be in the same reader.
  RETURN_IF_FAILED(check_part(call, container, carrier.stored.keys, split->parts[index], part));
  return write_shares(call, container, carrier.stored.keys, *split, split->parts[index], part);
}

Status vnk_synchronize_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  ASSIGN_OR_RETURN(Bytes image, encode_virtual_header(call, container, carrier, 0));
  ASSIGN_OR_RETURN(const auto split, describe_parts(carrier));
  car_release_reader(carrier);
  for (std::uint32_t index = 0; index < split->parts.size(); ++index) {
    if (const CarrierRef& part = split->parts[index].carrier) {
      RETURN_IF_FAILED(write_nk2_extension(call, container, carrier, *part, index));
    }
  }
  vnk_set(carrier, std::move(image));
  return {};
}

}  // namespace krsdk::csp
