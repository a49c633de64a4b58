// The parameters that present and change PINs, and those of the windows that ask for them.

#include "provider/carriers/pins/pin_parameters.h"

#include <algorithm>
#include <array>

#include "provider/carriers/container/enumeration.h"
#include "provider/carriers/parameters/container_parameters.h"
#include "provider/carriers/split/split_parameters.h"
#include "provider/carriers/windows/window_parameters.h"
#include "provider/core/handles.h"
#include "provider/core/parameters/tables.h"
#include "provider/support/parameter_value.h"

namespace krsdk::csp {
namespace {

using Need = ParameterNeed;

/// Null for a part that is not at hand; none at all if a virtual container is to find its parts itself.
Expected<std::vector<CarrierRef>> get_containers_by_handles(const CRYPT_PIN_DESCRIPTOR& descriptor) {
  const CRYPT_SPLIT_PARTS& split = descriptor.parts;
  if (split.threshold == 0 || split.count < split.threshold || split.contexts == nullptr) {
    return SCARD_W_WRONG_CHV;
  }
  const std::span handles{split.contexts, split.count};
  std::vector<CarrierRef> parts;
  if (descriptor.type == CRYPT_PIN_SPLIT_VIRTUAL && handles.front() == 0) {
    if (std::count(handles.begin(), handles.end(), 0U) != split.count) {
      return NTE_BAD_FLAGS;
    }
    return parts;
  }
  for (const std::uint32_t handle : handles) {
    CarrierRef& part = parts.emplace_back();
    if (handle != 0) {
      ASSIGN_OR_RETURN(part, carrier_of_handle(handle));
    }
  }
  return parts;
}

/// Where each type of descriptor goes: presenting and changing differ in nothing else.
struct PinOperations {
  decltype(&kcar_set_pin_enc) with_container;
  decltype(&kcar_set_pin_nk) with_parts;
  decltype(&kcar_set_pin_wnd) with_window;
  Status (*with_password)(CSP_CALL_CTX&, CRYPT_CONTAINER&, const CRYPT_PIN_DESCRIPTOR&);
};

constexpr PinOperations kPresenting{
    kcar_set_pin_enc, kcar_set_pin_nk, kcar_set_pin_wnd,
    [](CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_PIN_DESCRIPTOR& descriptor) {
      return kcar_set_pin(call, container, descriptor, 0);
    }};
constexpr PinOperations kChanging{kcar_change_pin_enc, kcar_change_pin_nk, kcar_change_pin_wnd, kcar_change_pin};

template <const PinOperations& operations>
Status apply_descriptor(const SetRequest& request) {
  const auto& descriptor = *static_cast<const CRYPT_PIN_DESCRIPTOR*>(request.value);
  switch (descriptor.type) {
    case CRYPT_PIN_CONTAINER: {
      ASSIGN_OR_RETURN(const CarrierRef protector, carrier_of_handle(descriptor.context));
      return operations.with_container(request.call, request.container, *protector);
    }
    case CRYPT_PIN_SPLIT:
    case CRYPT_PIN_SPLIT_VIRTUAL:
    case CRYPT_PIN_SPLIT_PARTS: {
      ASSIGN_OR_RETURN(const auto parts, get_containers_by_handles(descriptor));
      return operations.with_parts(request.call, request.container, parts, descriptor);
    }
    case CRYPT_PIN_WINDOW_ANSWER:
      if (!request.container.is_provider_wide()) {
        return NTE_BAD_TYPE;
      }
      return operations.with_window(request.call, request.container, descriptor.window);
    default:
      return operations.with_password(request.call, request.container, descriptor);
  }
}

/// Without a descriptor there is nothing to present: the container is left in no state that could be worked with.
Status present_by_descriptor(const SetRequest& request) {
  return request.value != nullptr ? apply_descriptor<kPresenting>(request) : Status{NTE_BAD_KEY_STATE};
}

Status SetPinInternal(const SetRequest& request) {
  if (request.value != nullptr && request.container.is_verify_only()) {
    return {};
  }
  const CRYPT_PIN_DESCRIPTOR descriptor{request.value != nullptr ? CRYPT_PIN_TEXT : CRYPT_PIN_NONE, {request.text()}};
  return kcar_set_pin(request.call, request.container, descriptor, request.flags);
}

Status change_credential(const SetRequest& request) {
  return kcar_change_auth(request.call, request.container, *static_cast<const CRYPT_AUTH_CHANGE*>(request.value),
                          request.flags);
}

Status should_close_window(const GetRequest& request) {
  return request.answer(kcar_should_close_autownd(request.container));
}

Status select_container(const GetRequest& request) {
  // The user is not asked just to learn a size.
  if (request.output.is_size_query()) {
    return request.output.reserve(kcar_enum_containers_get_maxlen(Flags<ContainerEnumFlag>{request.flags}));
  }
  return request.answer(kcar_select_container(request.call, request.container, request.flags));
}

constexpr auto kGetters = std::to_array<Getter>({
    {PP_PIN_INFO, Need::CarrierLayer, [](const GetRequest& r) { return kcar_pin_info(r.call, r.container, r.output); }},
    {PP_AUTH_INFO, Need::Nothing, [](const GetRequest& r) { return kcar_auth_info(r.call, r.container, r.output); }},
    {PP_PASSWORD_TERM, Need::OwnFlags,
     [](const GetRequest& r) { return r.answer(kcar_get_passwd_term(r.call, r.container, r.flags)); }},
    {PP_AUTH_POSITIONS, Need::CarrierLayer,
     [](const GetRequest& r) { return r.answer(kcar_password_cache_get(r.call, r.container)); }},
    {PP_SHOULD_CLOSE_WINDOW, Need::Nothing, should_close_window},
    {PP_SHOULD_CLOSE_AUTO_WINDOW, Need::Nothing, should_close_window},
    {PP_SELECT_CONTAINER, {Need::OwnFlags, Need::CarrierLayer}, select_container},
    {PP_WINDOW_READER_LIST,
     {Need::OwnFlags, Need::CarrierLayer},
     [](const GetRequest& r) { return kcar_get_wnd_reader_list(r.call, r.container, r.output, r.flags); }},
    {PP_WINDOW_READER_ICON,
     {Need::OwnFlags, Need::CarrierLayer},
     [](const GetRequest& r) { return kcar_get_wnd_reader_icon(r.call, r.container, r.output, r.flags); }},
});

constexpr auto kSetters = std::to_array<Setter>({
    {PP_KEYEXCHANGE_PIN, Need::OwnFlags, SetPinInternal},
    {PP_SIGNATURE_PIN, Need::OwnFlags, SetPinInternal},
    {PP_CHANGE_PASSWORD, Need::CarrierLayer, present_by_descriptor},
    {PP_SET_PIN, Need::CarrierLayer, present_by_descriptor},
    {PP_CHANGE_PIN, {Need::Value, Need::CarrierLayer}, apply_descriptor<kChanging>},
    {PP_CHANGE_AUTH, Need::Value, change_credential},
    {PP_CHANGE_CARRIER_AUTH, Need::Value, change_credential},
    {PP_CLEAR_PASSWORDS,
     {Need::OwnFlags, Need::CarrierLayer},
     [](const SetRequest& r) { return kcar_clear_passwd(r.call, r.container, r.flags); }},
    {PP_DISABLE_PASSWORDS,
     {Need::Value, Need::OwnFlags},
     [](const SetRequest& r) { return kcar_set_disable_passwords(r.container, value_at(r.value), r.flags); }},
    {PP_AUTH_POSITIONS,
     {Need::Value, Need::CarrierLayer},
     [](const SetRequest& r) { return kcar_password_cache_set(r.call, value_at(r.value)); }},
    {PP_WINDOW_READER_INFO,
     {Need::Value, Need::CarrierLayer},
     [](const SetRequest& r) { return kcar_set_wnd_reader_info(r.call, r.container, r.value); }},
});

}  // namespace

ParameterTable pin_parameters() { return {kGetters, kSetters}; }

}  // namespace krsdk::csp
