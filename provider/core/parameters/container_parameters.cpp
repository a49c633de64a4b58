// The parameters of the open container and its carrier.

#include "provider/carriers/parameters/container_parameters.h"

#include <array>

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/container/encryption_carriers.h"
#include "provider/carriers/container/extensions.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/split/split_parameters.h"
#include "provider/containers/load/key_access.h"
#include "provider/core/handles.h"
#include "provider/core/parameters/tables.h"
#include "provider/support/parameter_value.h"

namespace krsdk::csp {
namespace {

using Need = ParameterNeed;

Status answer_with_nothing(const GetRequest& request, Status result) {
  return result.ok() ? request.output.write({}) : result;
}

Status get_status(const GetRequest& request) {
  if (request.flags == CRYPT_LIST_KEYS) {
    return request.answer(kcar_get_keyset_enum(request.call, request.container));
  }
  if (request.flags != 0) {
    return NTE_BAD_FLAGS;
  }
  return answer_with_nothing(request, kcar_read_carrier(request.call, request.container));
}

Status check_same_media(const GetRequest& request) {
  ASSIGN_OR_RETURN(const std::string medium, kcar_same_media(request.call, request.container));
  request.output.set_length(static_cast<std::uint32_t>(medium.size() + 1));
  return {};
}

/// The container's own encryption carrier, or on a context without a container all that have been offered.
Status get_encryption_carriers(const GetRequest& request) {
  if (request.container.carrier != nullptr) {
    return kcar_get_sec_enc_carrier_name(request.call, request.container, request.output);
  }
  const bool unique_names = (request.flags & CRYPT_UNIQUE_NAMES) != 0;
  return kcar_get_encryption_carrier_names(carrier_layer(request.call), unique_names, request.output);
}

Status set_extension(const SetRequest& request) {
  const auto extension = value_at<CRYPT_EXTENSION>(request.value);
  if (extension.oid == nullptr) {
    return NTE_BAD_DATA;
  }
  ASSIGN_OR_RETURN(const ByteView value, view_of(extension.value));
  return kcar_set_extension(request.call, request.container,
                            std::array{ExtensionChange{extension.oid, toBytes(value)}});
}

Status delete_extension(const SetRequest& request) {
  return kcar_set_extension(request.call, request.container, std::array{ExtensionChange{request.text(), std::nullopt}});
}

Status set_typed_parameter(const SetRequest& request) {
  const auto header = value_at<CRYPT_CONTAINER_PARAMETER>(request.value);
  const ByteView value{static_cast<const std::uint8_t*>(request.value) + sizeof header, header.size};
  return kcar_set_container_param(request.call, request.container, header.type, value);
}

Status synchronise_part(const SetRequest& request) {
  ASSIGN_OR_RETURN(const CarrierRef part, carrier_of_handle(value_at(request.value)));
  return kcar_nk_sync(request.call, request.container, part, request.flags);
}

Status import_split_header(const SetRequest& request) {
  ASSIGN_OR_RETURN(const ByteView header, view_of(value_at<CRYPT_DATA_BLOB>(request.value)));
  return kcar_set_nk_header(request.call, request.container, header);
}

// A handler that has a code of its own for a missing container is left to say so itself.
constexpr auto kGetters = std::to_array<Getter>({
    {PP_CONTAINER, Need::Container,
     [](const GetRequest& r) { return kcar_get_container_name(*r.container.carrier, r.output); }},
    {PP_UNIQUE_CONTAINER, Need::Container,
     [](const GetRequest& r) { return r.answer(kcar_get_unique_name(*r.container.carrier)); }},
    {PP_FULL_CONTAINER_NAME, Need::Nothing,
     [](const GetRequest& r) { return kcar_get_fqcn(r.call, r.container, r.output); }},
    {PP_SMARTCARD_READER, Need::Nothing,
     [](const GetRequest& r) { return r.answer(kcar_get_smartcard_reader(r.container)); }},
    {PP_LOAD_CONTAINER, Need::Container,
     [](const GetRequest& r) {
       return answer_with_nothing(r, kcar_load_container(r.call, r.container, *r.container.carrier));
     }},
    {PP_SAME_MEDIA, Need::Container, check_same_media},
    {PP_ENCRYPTION_CARRIER, {Need::OwnFlags, Need::CarrierLayer}, get_encryption_carriers},
    {PP_CONTAINER_STATUS, Need::OwnFlags, get_status},
    {PP_CONTAINER_VERSION, Need::Nothing,
     [](const GetRequest& r) { return r.answer(kcar_get_container_version(r.call, r.container)); }},
    {PP_CARRIER_FLAGS, Need::Nothing,
     [](const GetRequest& r) { return r.answer(kcar_get_carrier_flags(r.container)); }},
    {PP_HARDWARE_STORE_FLAGS, Need::Nothing,
     [](const GetRequest& r) { return r.answer(kcar_get_hardware_store_flags(r.call, r.container)); }},
    {PP_FREE_SPACE, Need::Nothing,
     [](const GetRequest& r) { return r.answer(kcar_get_free_space(r.call, r.container)); }},
    {PP_SPLIT_KEY_HEADER, Need::Nothing,
     [](const GetRequest& r) { return r.answer(kcar_get_nk_header(r.call, r.container)); }},
});

constexpr auto kSetters = std::to_array<Setter>({
    {PP_DELETE_CONTAINER, Need::Container,
     [](const SetRequest& r) { return kcar_delete(r.call, r.container, *r.container.carrier); }},
    {PP_DEFAULT_CONTAINER, Need::Container,
     [](const SetRequest& r) { return kcar_set_as_default(r.call, r.container); }},
    {PP_ENCRYPTION_CARRIER, Need::Container,
     [](const SetRequest& r) {
       kcar_add_carrier_to_encryption_list(*r.container.carrier);
       return Status{};
     }},
    {PP_SET_EXTENSION, {Need::Value, Need::Container}, set_extension},
    {PP_DELETE_EXTENSION, {Need::Value, Need::Container}, delete_extension},
    {PP_CONTAINER_VERSION, Need::Value,
     [](const SetRequest& r) { return kcar_set_container_version(r.call, r.container, value_at(r.value)); }},
    {PP_CONTAINER_PARAMETER, Need::Value, set_typed_parameter},
    {PP_HARDWARE_STORE_FLAGS, Need::Value,
     [](const SetRequest& r) { return kcar_set_hardware_store_flags(r.call, r.container, value_at(r.value)); }},
    {PP_SYNC_KEY_PART, {Need::Value, Need::OwnFlags}, synchronise_part},
    {PP_SPLIT_KEY_HEADER, Need::Value, import_split_header},
});

}  // namespace

ParameterTable container_parameters() { return {kGetters, kSetters}; }

}  // namespace krsdk::csp
