// The parameters of a context itself, and the carrier settings of its user.

#include <array>

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/parameters/container_parameters.h"
#include "provider/core/parameters/tables.h"
#include "provider/keys/random/seeding.h"
#include "provider/support/parameter_value.h"

namespace krsdk::csp {
namespace {

using Need = ParameterNeed;

template <LPCRYPT_PARAMS ContextParameterSets::*field, bool (CRYPT_PARAMS::*is_of_kind)() const>
Status choose_set(const SetRequest& request) {
  const LPCRYPT_PARAMS set = FindeOIDPointer(request.text());
  if (set == nullptr || !(set->*is_of_kind)()) {
    return NTE_BAD_DATA;
  }
  request.container.parameter_sets.*field = set;
  return {};
}

template <LPCRYPT_PARAMS ContextParameterSets::*field, ParameterKind kind_256, ParameterKind kind_512>
Status chosen_set(const GetRequest& request) {
  LPCRYPT_PARAMS set = request.container.parameter_sets.*field;
  if (set == nullptr) {
    set = connect_container_lpcrypt_params(request.container.provider_type == PROV_GOST_2012_512 ? kind_512 : kind_256);
  }
  return request.output.write_text(set->oid);
}

SessionSettings& sessions(CSP_CALL_CTX& call) { return carrier_layer(call).sessions; }

std::optional<std::string_view> optional_text(const SetRequest& request) {
  return request.value != nullptr ? std::optional<std::string_view>{request.text()} : std::nullopt;
}

using Sets = ContextParameterSets;
using Kind = ParameterKind;

constexpr auto kGetters = std::to_array<Getter>({
    {PP_NAME, Need::Nothing, [](const GetRequest& r) { return r.output.write_text(r.container.provider_name); }},
    {PP_PROVTYPE, Need::Nothing, [](const GetRequest& r) { return r.output.write_object(r.container.provider_type); }},
    {PP_HASH_PARAMETER_SET, Need::Nothing, chosen_set<&Sets::hash, Kind::Hash256, Kind::Hash512>},
    {PP_SIGNATURE_CURVE, Need::Nothing, chosen_set<&Sets::signature_curve, Kind::Curve256, Kind::Curve512>},
    {PP_EXCHANGE_CURVE, Need::Nothing, chosen_set<&Sets::exchange_curve, Kind::Curve256, Kind::Curve512>},
    {PP_CIPHER_PARAMETER_SET, Need::Nothing,
     [](const GetRequest& r) { return r.output.write_text(r.container.default_cipher_params()->oid); }},

    {PP_CARRIER_CACHE_SIZE, Need::CarrierLayer,
     [](const GetRequest& r) { return r.answer(kcar_cache_size_get(r.call)); }},
    {PP_CARRIER_TYPES, Need::CarrierLayer,
     [](const GetRequest& r) {
       return r.output.write_object(sessions(r.call).kcar_get_carrier_types(r.container.carrier_session_id));
     }},
    {PP_UNIQUE_FILTER, Need::CarrierLayer,
     [](const GetRequest& r) {
       return r.answer(sessions(r.call).kcar_get_unique_filter(r.container.carrier_session_id));
     }},
    {PP_MEDIA_TYPE, Need::CarrierLayer,
     [](const GetRequest& r) {
       return r.answer(
           sessions(r.call).kcar_get_prov_media_type(r.container.carrier_session_id, r.container.provider_name));
     }},
});

constexpr auto kSetters = std::to_array<Setter>({
    {PP_HASH_PARAMETER_SET, Need::Value, choose_set<&Sets::hash, &CRYPT_PARAMS::is_hash>},
    {PP_CIPHER_PARAMETER_SET, Need::Value, choose_set<&Sets::cipher, &CRYPT_PARAMS::is_gost28147>},
    {PP_SIGNATURE_CURVE, Need::Value, choose_set<&Sets::signature_curve, &CRYPT_PARAMS::is_curve>},
    {PP_EXCHANGE_CURVE, Need::Value, choose_set<&Sets::exchange_curve, &CRYPT_PARAMS::is_curve>},
    {PP_ADD_ENTROPY, Need::Nothing,
     [](const SetRequest& r) { return AddEntropyToPRSG(r.call, r.container.generator(), r.container.is_silent(), 1); }},

    {PP_CARRIER_CACHE_SIZE,
     {Need::Value, Need::OwnFlags},
     [](const SetRequest& r) {
       return kcar_cache_size_set(r.call, value_at(r.value), (r.flags & CRYPT_DO_NOT_STORE) == 0);
     }},
    {PP_CARRIER_TYPES,
     {Need::Value, Need::OwnFlags, Need::CarrierLayer},
     [](const SetRequest& r) {
       return sessions(r.call).kcar_set_carrier_types(r.container.carrier_session_id, value_at<CarrierTypes>(r.value));
     }},
    {PP_UNIQUE_FILTER,
     {Need::OwnFlags, Need::CarrierLayer},
     [](const SetRequest& r) {
       return sessions(r.call).kcar_set_unique_filter(r.container.carrier_session_id, optional_text(r));
     }},
    {PP_MEDIA_TYPE, Need::CarrierLayer,
     [](const SetRequest& r) {
       return sessions(r.call).kcar_set_prov_media_type(r.container.carrier_session_id, r.container.provider_name,
                                                        optional_text(r));
     }},
    {PP_SESSION_CLEANUP,
     {Need::Value, Need::CarrierLayer},
     [](const SetRequest& r) {
       sessions(r.call).kcar_remote_session_cleanup(value_at<SessionSettings::Session>(r.value));
       return Status{};
     }},
});

}  // namespace

ParameterTable context_parameters() { return {kGetters, kSetters}; }

}  // namespace krsdk::csp
