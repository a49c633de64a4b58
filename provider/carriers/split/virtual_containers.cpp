#include "provider/carriers/split/virtual_containers.h"

#include <algorithm>
#include <functional>

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/container/enumeration.h"
#include "provider/carriers/modules/reader_list.h"
#include "provider/carriers/reader/connection.h"
#include "provider/containers/load/virtual_header.h"

namespace krsdk::csp {
namespace {

using Known = VirtualContainerCache::Known;

/// The names of the container `name` on the virtual reader of `carrier`.
CarrierNames virtual_names(const current_params& carrier, std::string_view name) {
  const CarrierNames own = carrier.copy_names();
  return {own.reader, own.carrier_type, {}, {}, std::string{name}, {}, false};
}

/// The image of the header that a part carries. `NTE_BAD_KEYSET` for a container that is no part.
Expected<Bytes> get_vnk_from_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& part) {
  const CarrierLock lock{part};
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, part, Preparation::ReadHeader));
  const Extensions& extensions = part.stored.extensions;
  const auto header =
      std::ranges::find(extensions, id_RaredeRur_private_keys_extension_shared_container, &Extension::oid);
  if (header == extensions.end()) {
    return NTE_BAD_KEYSET;
  }
  return header->value;
}

Expected<VirtualKeyHeader> read_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& part) {
  ASSIGN_OR_RETURN(const Bytes image, get_vnk_from_part(call, container, part));
  return make_and_check_nk2_virtual_key(image);
}

/// A container on a removable carrier that is a part of a virtual container.
struct FoundPart {
  std::string unique_name;
  Bytes image;  ///< Of the header that it carries.
  VirtualKeyHeader header;
};

Expected<FoundPart> examine(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, Flags<AcquireFlag> flags,
                            const std::string& unique_name) {
  ASSIGN_OR_RETURN(const CarrierRef part, open_carrier(call, container, unique_name, flags));
  ASSIGN_OR_RETURN(Bytes image, get_vnk_from_part(call, container, *part));
  ASSIGN_OR_RETURN(VirtualKeyHeader header, make_and_check_nk2_virtual_key(image));
  return FoundPart{unique_name, std::move(image), std::move(header)};
}

/// Whether a part's header describes the keys that `own` holds: a split draws a new identifier, but keeps the keys.
bool holds_shares_of(const KeySlots& part, const KeySlots& own) {
  const auto same = [](const CARRIER_KEY* left, const CARRIER_KEY* right) {
    const bool symmetric = left->public_key.empty() && right->public_key.empty();
    return left->key_spec == right->key_spec &&
           (symmetric ? left->fingerprint == right->fingerprint : left->public_key == right->public_key);
  };
  return own.has_keys && std::ranges::equal(part.present(), own.present(), same);
}

bool may_hold_parts(const SUPSYS_CONTEXT& reader) {
  return reader_has(reader, ReaderFeature::Removable) && !reader_has(reader, ReaderFeature::VirtualSplitKey);
}

/// Hands each part on the removable carriers to `found`, until that answers false. Containers that cannot be opened
/// or read, and those that are no part, are passed over.
template <typename Found>
Status for_each_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const current_params& carrier,
                     Flags<AcquireFlag> flags, Found found) {
  Flags<AcquireFlag> opening = flags & Flags<AcquireFlag>{AcquireFlag::PrivatePins, AcquireFlag::PrivateContainer};
  opening.set(AcquireFlag::Silent);
  opening.set(AcquireFlag::MachineKeyset, carrier.is_machine());
  Flags<ContainerEnumFlag> listing = ContainerEnumFlag::Unique;
  listing.set(ContainerEnumFlag::Machine, carrier.is_machine());

  ASSIGN_OR_RETURN(const auto containers, ins_kcar_enum_containers_open(call, listing, may_hold_parts));
  while (const std::optional<ContainerEntry> entry = next_container(call, container, *containers)) {
    Expected<FoundPart> part = examine(call, container, opening, entry->formatted_name);
    if (part.ok() && !found(*std::move(part))) {
      break;
    }
  }
  return {};
}

/// Caches what the parts on the removable carriers say, up to the first part of `wanted`.
Status vnk_enum_and_find(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const current_params& carrier,
                         Flags<AcquireFlag> flags, std::optional<std::string_view> wanted) {
  return for_each_part(call, container, carrier, flags, [&](FoundPart part) {
    const std::string name = part.header.info.name;
    // What this process has written is newer than what a part that was away then may say.
    carrier.layer.virtual_containers.vnk_put_to_cache(
        carrier.sid, {virtual_names(carrier, name), std::move(part.image)}, Known::Keep);
    return name != wanted;
  });
}

}  // namespace

Expected<PartIdentity> vnk_get_nk2_identifier_and_index_from_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                  current_params& part) {
  ASSIGN_OR_RETURN(VirtualKeyHeader header, read_part(call, container, part));
  if (header.part_number >= header.info.part_info->part_count) {
    return NTE_BAD_KEYSET;
  }
  return PartIdentity{std::move(header.info.part_identifier), header.part_number};
}

Expected<Bytes> vnk_get_nk2_identifier_from_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& part) {
  ASSIGN_OR_RETURN(VirtualKeyHeader header, read_part(call, container, part));
  return std::move(header.info.part_identifier);
}

Expected<Bytes> vnk_find(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                         Flags<AcquireFlag> flags, std::string_view name, PartScan scan) {
  const CarrierNames wanted = virtual_names(carrier, name);
  VirtualContainerCache& cache = carrier.layer.virtual_containers;
  std::optional<Bytes> header = cache.find_header(carrier.sid, wanted);
  if (!header && scan == PartScan::ScanCarriers) {
    RETURN_IF_FAILED(vnk_enum_and_find(call, container, carrier, flags, wanted.container));
    header = cache.find_header(carrier.sid, wanted);
  }
  return header ? Expected<Bytes>{*std::move(header)} : ERROR_FILE_NOT_FOUND;
}

Expected<std::vector<std::string>> vnk_enum_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier) {
  RETURN_IF_FAILED(vnk_enum_and_find(call, container, carrier, container.flags, std::nullopt));
  return carrier.layer.virtual_containers.list_names(carrier.sid, virtual_names(carrier, {}));
}

Status vnk_load(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.state.has(CarrierState::HeaderCurrent)) {
    return {};
  }
  ASSIGN_OR_RETURN(const Bytes header,
                   vnk_find(call, container, carrier, container.flags, carrier.names().container, PartScan::CacheOnly));
  return nk2_make_header(container, carrier, header);
}

void vnk_set(current_params& carrier, Bytes header) {
  carrier.layer.virtual_containers.vnk_put_to_cache(
      carrier.sid, {virtual_names(carrier, carrier.names().container), std::move(header)}, Known::Replace);
}

Status vnk_delete_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const ContainerDescription& stored = carrier.stored;
  std::vector<std::string> parts;
  std::vector<bool> at_hand(stored.part_info ? stored.part_info->part_count : 0);
  RETURN_IF_FAILED(for_each_part(call, container, carrier, container.flags, [&](const FoundPart& part) {
    const FKCKCRead& found = part.header.info;
    if (found.name != carrier.names().container) {
      return true;
    }
    const bool of_this_split = found.part_identifier == stored.part_identifier;
    // Those of an earlier split go too, lest a scan bring the container back; they hold shares of the same keys.
    // Another container of the name, made elsewhere, has keys of its own.
    if (of_this_split || holds_shares_of(found.keys, stored.keys)) {
      parts.push_back(part.unique_name);
    }
    if (of_this_split && part.header.part_number < at_hand.size()) {
      at_hand[part.header.part_number] = true;
    }
    return true;
  }));
  if (!std::ranges::all_of(at_hand, std::identity{})) {
    return SCARD_W_WRONG_CHV;
  }
  car_release_reader(carrier);
  Flags<AcquireFlag> deleting{AcquireFlag::DeleteKeyset, AcquireFlag::Silent};
  deleting.set(AcquireFlag::MachineKeyset, carrier.is_machine());
  for (const std::string& part : parts) {
    RETURN_IF_FAILED(open_carrier(call, container, part, deleting).status());
  }
  return {};
}

Status vnk_remove(current_params& carrier) {
  const CarrierNames names = virtual_names(carrier, carrier.names().container);
  return carrier.layer.virtual_containers.remove(carrier.sid, names) ? Status{} : ERROR_FILE_NOT_FOUND;
}

}  // namespace krsdk::csp
