#include "provider/carriers/container/extensions.h"

#include <algorithm>

#include "provider/carriers/container/container.h"
#include "provider/carriers/split/virtual_containers.h"
#include "provider/containers/load/keys.h"
#include "provider/containers/write/rewrite.h"

namespace krsdk::csp {

Expected<std::optional<Bytes>> no_update_extensions_callback(const Extension* /*present*/,
                                                             const ExtensionChange& change) {
  return change.value;
}

Expected<Extensions> AddExtensionToList(Extensions extensions, std::span<const ExtensionChange> changes,
                                        const ExtensionUpdate& update) {
  for (const ExtensionChange& change : changes) {
    const auto present = std::ranges::find(extensions, change.oid, &Extension::oid);
    ASSIGN_OR_RETURN(std::optional<Bytes> value, update(present != extensions.end() ? &*present : nullptr, change));
    if (present != extensions.end()) {
      extensions.erase(present);
    }
    if (value) {
      extensions.push_back({.oid = change.oid, .value = *std::move(value)});
    }
  }
  return extensions;
}

Status ins_kcar_set_extension_ex(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 std::span<const ExtensionChange> changes, const ExtensionUpdate& update) {
  const CarrierLock lock{carrier};
  const RewriteScope rewrite{carrier};
  const Flags<Preparation> read_first{Preparation::ReadHeader, Preparation::CheckCarrier};
  RETURN_IF_FAILED(
      prepare_for_container_operation(call, container, carrier, carrier.is_new() ? Flags<Preparation>{} : read_first));
  if (!carrier.is_functional() && !carrier.is_new()) {
    RETURN_IF_FAILED(load_exportable_container(call, container, carrier));
  }
  RETURN_IF_FAILED(MakeSameSetInfo(call, container, carrier, carrier.stored.header_version, Salt::Keep));
  ASSIGN_OR_RETURN(carrier.plan->extensions, AddExtensionToList(carrier.stored.extensions, changes, update));
  carrier.plan->write_flags.set({WriteFlag::Header, WriteFlag::Keys});
  RETURN_IF_FAILED(SetContainer(call, container, carrier));
  if (carrier.reader_has(ReaderFeature::VirtualSplitKey) && is_split(carrier.stored.kind) &&
      carrier.stored.keys.has_keys) {
    return vnk_synchronize_parts(call, container, carrier);
  }
  return {};
}

Status kcar_set_extension(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::span<const ExtensionChange> changes) {
  return kcar_update_extension(call, container, changes, no_update_extensions_callback);
}

Status kcar_update_extension(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::span<const ExtensionChange> changes,
                             const ExtensionUpdate& update) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  return ins_kcar_set_extension_ex(call, container, *container.carrier, changes, update);
}

Expected<ExtensionEnumeration> kcar_enum_extensions_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  ExtensionEnumeration enumeration;
  if (!carrier.state.has(CarrierState::Present)) {
    return enumeration;
  }
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier, Preparation::ReadHeader));
  enumeration.extensions = carrier.stored.extensions;
  for (const Extension& extension : enumeration.extensions) {
    enumeration.longest_value = std::max(enumeration.longest_value, extension.value.size());
    enumeration.longest_oid = std::max(enumeration.longest_oid, extension.oid.size());
  }
  return enumeration;
}

Expected<std::string> kcar_enum_extensions_next(ExtensionEnumeration& enumeration, const OutputBuffer& value) {
  if (enumeration.next == enumeration.extensions.size()) {
    return ERROR_NO_MORE_ITEMS;
  }
  const Extension& extension = enumeration.extensions[enumeration.next];
  RETURN_IF_FAILED(value.write(extension.value));
  if (!value.is_size_query() || extension.value.empty()) {
    ++enumeration.next;
  }
  return extension.oid;
}

}  // namespace krsdk::csp
