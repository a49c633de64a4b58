#include "provider/carriers/split/split_parameters.h"

#include <set>

#include <krsdk/csp/pins.h>

#include "provider/carriers/container/container.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/split/shares.h"
#include "provider/carriers/split/virtual_containers.h"
#include "provider/containers/load/header.h"
#include "provider/containers/load/keys.h"
#include "provider/containers/write/part_containers.h"
#include "provider/containers/write/rewrite.h"
#include "provider/keys/random/seeding.h"

namespace krsdk::csp {
namespace {

using GivenParts = std::span<const CarrierRef>;

ContainerKind kind_of(const CRYPT_PIN_DESCRIPTOR& descriptor) {
  return descriptor.type == CRYPT_PIN_SPLIT_VIRTUAL ? ContainerKind::VirtualSplit : ContainerKind::Split;
}

/// Where the carrier itself guards the keys, nothing would ever collect their parts.
Status check_can_be_split(const current_params& carrier) {
  if (carrier.is_reader_only()) {
    return SCARD_E_NO_KEY_CONTAINER;
  }
  return carrier.has_software_keys() ? Status{} : NTE_BAD_KEY_STATE;
}

Expected<std::shared_ptr<PartDescription>> describe_new_split(const current_params& carrier, GivenParts given,
                                                              const CRYPT_PIN_DESCRIPTOR& descriptor) {
  auto split = std::make_shared<PartDescription>(carrier, descriptor.parts.count, descriptor.parts.threshold);
  if (kind_of(descriptor) == ContainerKind::VirtualSplit) {
    return split;
  }
  std::set<std::string> names;
  for (std::size_t index = 0; index < split->parts.size(); ++index) {
    if (index >= given.size() || !given[index]) {
      return NTE_BAD_FLAGS;
    }
    // Nothing would ever open a container that is its own part, or that protects one.
    if (depends_on(given[index], carrier)) {
      return SCARD_E_INVALID_CHV;
    }
    // Of parts that the header cannot tell apart, only one would ever be found.
    ASSIGN_OR_RETURN(std::string name, name_of_part(*split, *given[index]));
    if (!names.insert(std::move(name)).second) {
      return SCARD_W_WRONG_CHV;
    }
    split->parts[index].carrier = given[index];
  }
  return split;
}

/// For a container without keys, whose files need no rewriting.
Status choose_split(current_params& carrier, GivenParts given, const CRYPT_PIN_DESCRIPTOR& descriptor) {
  ASSIGN_OR_RETURN(auto split, describe_new_split(carrier, given, descriptor));
  clear_all_authentication_info(carrier, AuthKind::Container);
  carrier.state.set(CarrierState::HeaderCurrent, !carrier.is_new());
  carrier.stored.kind = kind_of(descriptor);
  carrier.stored.password_protected = false;
  carrier.parts = std::move(split);
  return {};
}

Status present_named_part(const current_params& carrier, const CarrierRef& part, PartDescription& split) {
  const std::optional<std::uint32_t> index = find_listed_part(carrier, split, *part);
  if (!index) {
    return SCARD_W_WRONG_CHV;
  }
  split.parts[*index].carrier = part;
  return {};
}

Status present_virtual_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const current_params& carrier,
                            const CarrierRef& part, PartDescription& split) {
  const Expected<PartIdentity> identity = vnk_get_nk2_identifier_and_index_from_part(call, container, *part);
  if (const Status status = identity.status(); status.failed()) {
    return status == ERROR_INVALID_PARAMETER || status == NTE_NO_MEMORY ? status : NTE_BAD_FLAGS;
  }
  if (identity->identifier != carrier.stored.part_identifier || identity->index >= split.parts.size()) {
    return SCARD_W_WRONG_CHV;
  }
  KeyPart& entry = split.parts[identity->index];
  entry.carrier = part;
  for (const CARRIER_KEY* key : carrier.stored.keys.present()) {
    ASSIGN_OR_RETURN(entry.share_of(key->key_spec), load_share(call, container, *part, key->key_spec));
  }
  return {};
}

/// Takes all of the parts, or none.
Status present_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, GivenParts given,
                     ContainerKind kind) {
  if (carrier.stored.kind == ContainerKind::VirtualSplit && !carrier.reader_has(ReaderFeature::VirtualSplitKey)) {
    return NTE_BAD_KEYSET;
  }
  if (carrier.stored.kind != kind) {
    return SCARD_W_WRONG_CHV;
  }
  ASSIGN_OR_RETURN(const auto known, describe_parts(carrier));
  PartDescription split = *known;
  if (kind == ContainerKind::Split && std::ssize(given) - std::ranges::count(given, nullptr) < split.threshold) {
    return SCARD_W_WRONG_CHV;
  }
  car_release_reader(carrier);
  for (const CarrierRef& part : given) {
    if (depends_on(part, carrier)) {
      return SCARD_W_WRONG_CHV;
    }
    if (part) {
      RETURN_IF_FAILED(kind == ContainerKind::Split ? present_named_part(carrier, part, split)
                                                    : present_virtual_part(call, container, carrier, part, split));
    }
  }
  *known = std::move(split);
  return {};
}

Status plan_new_split(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, GivenParts given,
                      const CRYPT_PIN_DESCRIPTOR& descriptor) {
  RETURN_IF_FAILED(MakeSameSetInfo(call, container, carrier, carrier.stored.header_version, Salt::Keep));
  CONTAINER_SET_INFO& plan = *carrier.plan;
  ASSIGN_OR_RETURN(plan.parts, describe_new_split(carrier, given, descriptor));
  if (carrier.reader_has(ReaderFeature::VirtualSplitKey)) {
    ASSIGN_OR_RETURN(plan.part_identifier, random_bytes(call, container.generator(), kPartIdentifierSize));
  }
  plan.kind = kind_of(descriptor);
  plan.write_flags.set({WriteFlag::Header, WriteFlag::NewSplit});
  plan.write_flags.set(WriteFlag::AskUser, plan.keys.need_consent());
  for (const CARRIER_KEY* key : plan.keys.present()) {
    if (!fits_into_parts(*key)) {
      return NTE_BAD_TYPE;
    }
    RETURN_IF_FAILED(DUDUInitRSG(call, container.generator(), {.silent = container.is_silent()}, 0));
    RETURN_IF_FAILED(split_parts(call, container, *key, *plan.parts));
  }
  return {};
}

Expected<std::uint32_t> index_to_write(const current_params& carrier, const PartDescription& split,
                                       const current_params& part, std::uint32_t flags) {
  if (carrier.stored.kind == ContainerKind::Split) {
    const std::optional<std::uint32_t> index = find_listed_part(carrier, split, part);
    return index ? Expected<std::uint32_t>{*index} : SCARD_W_WRONG_CHV;
  }
  const std::uint32_t index = (flags & CRYPT_PART_INDEX_MASK) >> CRYPT_PART_INDEX_SHIFT;
  if ((flags & CRYPT_PART_INDEX) == 0 || index >= split.parts.size()) {
    return NTE_BAD_FLAGS;
  }
  return index;
}

/// A part that was listed before it existed may have got another folder, and so another unique name, than it was
/// offered then.
Status correct_listed_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                           const PartDescription& split, std::uint32_t index) {
  const current_params& part = *split.parts[index].carrier;
  if (carrier.stored.kind != ContainerKind::Split ||
      is_part_named(split, part, carrier.stored.part_info->containers.at(index))) {
    return {};
  }
  RETURN_IF_FAILED(load_exportable_container(call, container, carrier));
  RETURN_IF_FAILED(MakeSameSetInfo(call, container, carrier, carrier.stored.header_version, Salt::Keep));
  if (carrier.plan->parts.get() != &split) {
    return NTE_BAD_KEY_STATE;  // Another process has protected the keys otherwise meanwhile.
  }
  ASSIGN_OR_RETURN(carrier.plan->part_info->containers.at(index), name_of_part(split, part));
  carrier.plan->write_flags.set(WriteFlag::Header);
  return SetContainer(call, container, carrier);
}

}  // namespace

Status kcar_set_pin_nk(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::span<const CarrierRef> parts,
                       const CRYPT_PIN_DESCRIPTOR& descriptor) {
  if (!container.carrier || parts.empty()) {
    return NTE_BAD_KEY_STATE;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(check_can_be_split(carrier));
  if (!carrier.is_new()) {
    RETURN_IF_FAILED(refresh_container_info(call, container, carrier));
  }
  return carrier.stored.keys.has_keys ? present_parts(call, container, carrier, parts, kind_of(descriptor))
                                      : choose_split(carrier, parts, descriptor);
}

Status kcar_change_pin_nk(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::span<const CarrierRef> parts,
                          const CRYPT_PIN_DESCRIPTOR& descriptor) {
  if (!container.carrier || (parts.empty() && kind_of(descriptor) == ContainerKind::Split)) {
    return NTE_BAD_KEY_STATE;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(check_can_be_split(carrier));
  if (carrier.is_new()) {
    return choose_split(carrier, parts, descriptor);
  }
  RETURN_IF_FAILED(refresh_container_info(call, container, carrier));
  if (std::ranges::any_of(carrier.stored.keys.present(), is_rsa_key, &CARRIER_KEY::algorithm)) {
    return NTE_BAD_KEYSET;
  }
  const RewriteScope rewrite{carrier};
  RETURN_IF_FAILED(load_exportable_container(call, container, carrier));
  RETURN_IF_FAILED(plan_new_split(call, container, carrier, parts, descriptor));
  return set_split_container(call, container, carrier);
}

Status kcar_nk_sync(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CarrierRef& part, std::uint32_t flags) {
  if (!container.carrier) {
    return NTE_BAD_KEY_STATE;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(check_can_be_split(carrier));
  if (!is_split(carrier.stored.kind) && !container.pending_split) {
    return NTE_BAD_KEY_STATE;
  }
  if (depends_on(part, carrier)) {
    return SCARD_W_WRONG_CHV;
  }
  if (container.pending_split) {
    return sync_pending_part(call, container, carrier, part);
  }
  if (!carrier.stored.part_info) {
    return NTE_BAD_KEY_STATE;
  }
  ASSIGN_OR_RETURN(const auto split, describe_parts(carrier));
  ASSIGN_OR_RETURN(const std::uint32_t index, index_to_write(carrier, *split, *part, flags));

  const RewriteScope rewrite{carrier};
  const bool is_virtual = carrier.reader_has(ReaderFeature::VirtualSplitKey);
  if (is_virtual) {
    RETURN_IF_FAILED(load_exportable_container(call, container, carrier));  // The key signs the part's header.
  }
  RETURN_IF_FAILED(carrier_sync(call, container, carrier, *part, index));
  split->parts[index].carrier = part;
  RETURN_IF_FAILED(correct_listed_name(call, container, carrier, *split, index));
  return is_virtual ? vnk_synchronize_parts(call, container, carrier) : Status{};
}

Expected<Bytes> kcar_get_nk_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier, Preparation::ReadHeader));
  if (!carrier.has_software_keys() || carrier.stored.kind != ContainerKind::Split) {
    return NTE_BAD_TYPE;
  }
  if (carrier.stored.header_image.empty()) {
    return NTE_FAIL;
  }
  return carrier.stored.header_image;
}

Status kcar_set_nk_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView header) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier));
  return import_header(call, container, carrier, header);
}

}  // namespace krsdk::csp
