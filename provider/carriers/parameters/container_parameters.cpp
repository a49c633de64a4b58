#include "provider/carriers/parameters/container_parameters.h"

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/fs/parameter_sets.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/functional.h"
#include "provider/carriers/split/virtual_containers.h"
#include "provider/containers/format/header_file.h"
#include "provider/containers/load/key_access.h"
#include "provider/containers/load/keys.h"
#include "provider/containers/write/default_folder.h"
#include "provider/containers/write/rewrite.h"
#include "provider/core/call_context.h"
#include "provider/core/container.h"
#include "provider/core/provider.h"
#include "provider/support/config.h"
#include "provider/support/identity.h"

namespace krsdk::csp {
namespace {

/// Runs `operation` on the context's container, under its lock.
template <typename Operation>
auto with_carrier(const CRYPT_CONTAINER& container, Status without_one, Operation operation)
    -> decltype(operation(*container.carrier)) {
  if (!container.carrier) {
    return without_one;
  }
  const CarrierLock lock{*container.carrier};
  return operation(*container.carrier);
}

template <typename Result>
Result unless_unsupported(Result result) {
  return status_of(result) == ERROR_NOT_SUPPORTED ? Result{NTE_NOT_SUPPORTED} : result;
}

Expected<std::vector<LPCRYPT_PARAMS>> supported_sets(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                     current_params& carrier) {
  std::vector<LPCRYPT_PARAMS> sets;
  if (const auto oids = car_userkey_oids_list(call, container, carrier); oids.status() != ERROR_NOT_SUPPORTED) {
    RETURN_IF_FAILED(oids);
    std::ranges::transform(*oids, std::back_inserter(sets), ec_str_2_LPCRYPT_PARAMS);
  } else {
    ASSIGN_OR_RETURN(const auto curves, car_userkey_elliptic_curve_id_list(call, container, carrier));
    sets = MakeListLPCRYPT_PARAMS_for_rdr_ID(curves);
  }
  std::erase(sets, nullptr);
  return sets;
}

bool needs_signed_header(const current_params& carrier) {
  const ContainerContent& stored = carrier.stored;
  return carrier.is_functional() || (stored.keys.has_keys && csp::needs_signed_header(stored.keys.primary.algorithm)) ||
         (supports_csp_key_files(carrier) && !is_split(stored.kind) &&
          carrier.reader_has(ReaderFeature::NeedsEncryptionCarrier));
}

Status rewrite_in_version(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                          std::uint32_t version) {
  const RewriteScope rewrite{carrier};
  RETURN_IF_FAILED(load_exportable_container(call, container, carrier));
  RETURN_IF_FAILED(MakeSameSetInfo(call, container, carrier, version, Salt::Keep));
  carrier.plan->write_flags.set(WriteFlag::Header);
  carrier.plan->write_flags.set(WriteFlag::AskUser, carrier.stored.keys.need_consent());
  RETURN_IF_FAILED(SetContainer(call, container, carrier));
  if (carrier.reader_has(ReaderFeature::VirtualSplitKey) && is_split(carrier.stored.kind)) {
    return vnk_synchronize_parts(call, container, carrier);
  }
  return {};
}

enum class ParameterForm { Header, Text, Word, Free };

/// By the type of a container parameter.
constexpr std::array kParameterForms{ParameterForm::Header, ParameterForm::Text, ParameterForm::Text,
                                     ParameterForm::Free,   ParameterForm::Free, ParameterForm::Free,
                                     ParameterForm::Free,   ParameterForm::Free, ParameterForm::Word,
                                     ParameterForm::Free,   ParameterForm::Word};

bool has_form(ByteView value, ParameterForm form, const current_params& carrier) {
  switch (form) {
    case ParameterForm::Header:
      return check_header_correctness(value,
                                      carrier.is_functional() ? HeaderGenerations::OnlyFourth : HeaderGenerations::All)
          .ok();
    case ParameterForm::Text:
      return asText(value).find('\0') == value.size() - 1;
    case ParameterForm::Word:
      return value.size() == sizeof(std::uint32_t);
    case ParameterForm::Free:
      break;
  }
  return true;
}

}  // namespace

Expected<std::string> kcar_get_smartcard_reader(CRYPT_CONTAINER& container) {
  return with_carrier(container, NTE_BAD_KEYSET, [](current_params& carrier) -> Expected<std::string> {
    return get_current_reader_name(carrier);
  });
}

Expected<std::vector<LPCRYPT_PARAMS>> kcar_get_key_oids(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  return with_carrier(container, SCARD_E_UNSUPPORTED_FEATURE, [&](current_params& carrier) {
    return carrier.is_functional() ? supported_sets(call, container, carrier) : SCARD_E_UNSUPPORTED_FEATURE;
  });
}

Expected<std::string> kcar_same_media(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  return with_carrier(container, ERROR_INVALID_PARAMETER, [&](current_params& carrier) -> Expected<std::string> {
    if (!carrier.reader_has(ReaderFeature::UniqueName)) {
      return std::string{};
    }
    // Reaching the reader compares the medium in it with the one that was opened.
    auto name = car_unique_get(call, container, carrier);
    if (name.failed()) {
      DeleteAllMyPasswords(carrier);
    }
    const Status status = name.status();
    const bool gone = status == ERROR_FILE_NOT_FOUND || status == SCARD_E_NOT_READY || status == SCARD_E_NO_SMARTCARD;
    return gone ? SCARD_W_REMOVED_CARD : name;
  });
}

Expected<KeysetEnumeration> kcar_get_keyset_enum(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  return with_carrier(container, NTE_FAIL, [&](current_params& carrier) -> Expected<KeysetEnumeration> {
    if (!carrier.is_new()) {
      RETURN_IF_FAILED(kcar_read_carrier(call, container));
    }
    KeysetEnumeration keyset;
    for (const KeySpec key_spec : {KeySpec::Exchange, KeySpec::Signature}) {
      if (const CARRIER_KEY* key = carrier.stored.keys.find(key_spec)) {
        keyset.keys.at(keyset.count++) = {
            is_symmetric_key(key->algorithm) ? AT_SYMMETRIC : static_cast<std::uint32_t>(key_spec), key->algorithm};
      }
    }
    return keyset;
  });
}

Expected<std::uint32_t> kcar_get_container_version(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  return with_carrier(container, ERROR_INVALID_PARAMETER, [&](current_params& carrier) -> Expected<std::uint32_t> {
    if (carrier.is_new()) {
      return carrier.is_functional() ? kSignedHeaderVersion : carrier.stored.header_version;
    }
    RETURN_IF_FAILED(kcar_read_carrier(call, container));
    return carrier.stored.header_version;
  });
}

Status kcar_set_container_version(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t version) {
  return with_carrier(container, ERROR_INVALID_PARAMETER, [&](current_params& carrier) -> Status {
    Flags<Preparation> steps = Preparation::CheckCarrier;
    steps.set(Preparation::ReadHeader, !carrier.is_new());
    RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier, steps));
    if (version != kSignedHeaderVersion && (version != kClassicHeaderVersion || needs_signed_header(carrier))) {
      return NTE_BAD_DATA;
    }
    if (carrier.is_new() || carrier.is_functional() || version == carrier.stored.header_version) {
      carrier.stored.header_version = version;
      return {};
    }
    return rewrite_in_version(call, container, carrier, version);
  });
}

Flags<CarrierFlag> get_carrier_flags(const current_params& carrier) {
  Flags<CarrierFlag> flags;
  flags.set(CarrierFlag::Removable, carrier.reader_has(ReaderFeature::Removable));
  flags.set(CarrierFlag::UniqueName, carrier.reader_has(ReaderFeature::UniqueName));
  flags.set(CarrierFlag::NeedsEncryptionCarrier, carrier.reader_has(ReaderFeature::NeedsEncryptionCarrier));
  flags.set(CarrierFlag::VirtualSplitKeys, carrier.reader_has(ReaderFeature::VirtualSplitKey));
  if (carrier.is_functional()) {
    flags.set(CarrierFlag::Functional);
    flags.set(CarrierFlag::SecureMessaging, carrier.fkc_flags.has(FkcFlag::SecureMessaging));
    flags.set(CarrierFlag::AcceptsOutsideKeys, carrier.fkc_flags.has(FkcFlag::AcceptsKeys));
    flags.set(CarrierFlag::ShowsDocuments, carrier.fkc_flags.has(FkcFlag::HashesDocument));
  }
  return flags;
}

Expected<Flags<CarrierFlag>> kcar_get_carrier_flags(CRYPT_CONTAINER& container) {
  return with_carrier(container, NTE_BAD_KEY_STATE, [](const current_params& carrier) -> Expected<Flags<CarrierFlag>> {
    return get_carrier_flags(carrier);
  });
}

Expected<std::uint32_t> kcar_get_hardware_store_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  return with_carrier(container, NTE_BAD_KEY_STATE, [&](current_params& carrier) {
    return unless_unsupported(car_get_hardware_store_flags(call, container, carrier));
  });
}

Status kcar_set_hardware_store_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t flags) {
  return with_carrier(container, NTE_BAD_KEY_STATE, [&](current_params& carrier) {
    return unless_unsupported(car_set_hardware_store_flags(call, container, carrier, flags));
  });
}

Expected<std::uint32_t> kcar_get_free_space(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  return with_carrier(container, ERROR_INVALID_PARAMETER, [&](current_params& carrier) {
    return unless_unsupported(car_get_free_space(call, container, carrier));
  });
}

Status kcar_set_as_default(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  return with_carrier(container, ERROR_INVALID_PARAMETER, [&](current_params& carrier) -> Status {
    RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier));
    return carrier.state.has(CarrierState::Present) ? set_default_folder(call, container, carrier) : NTE_KEYSET_NOT_DEF;
  });
}

Status kcar_set_container_param(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t type, ByteView value) {
  if (value.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  return with_carrier(container, ERROR_INVALID_PARAMETER, [&](current_params& carrier) -> Status {
    if (type >= kParameterForms.size() || !has_form(value, kParameterForms[type], carrier)) {
      return NTE_BAD_KEYSET_PARAM;
    }
    RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier, Preparation::CheckCarrier));
    return car_set_container_param(call, container, carrier, type, value);
  });
}

Expected<CarrierCacheSize> kcar_cache_size_get(CSP_CALL_CTX& /*call*/) {
  const auto access = support_registry_check_access(kCacheSizeKey);
  return CarrierCacheSize{static_cast<std::uint32_t>(current_cache_size()), kMaxCarrierCacheSize,
                          access.ok() && *access == RegistryAccess::ReadWrite ? 1U : 0U};
}

Status kcar_cache_size_set(CSP_CALL_CTX& call, std::uint32_t size, bool store_in_configuration) {
  if (size > kMaxCarrierCacheSize) {
    return NTE_BAD_DATA;
  }
  if (store_in_configuration && support_registry_put_long(kCacheSizeKey, size).failed()) {
    return ERROR_INVALID_PARAMETER;
  }
  RETURN_IF_FAILED(init_carrier_context(call));
  CarrierCache& cache = carrier_layer(call).cache;
  if (support_is_system_user_id(support_user_id())) {
    cache.sync_all_caches_by_size(kUserSid, size);
  }
  cache.sync_current_params_cache_by_size(makeSID({}), size);
  return {};
}

Expected<std::uint32_t> kcar_password_cache_get(CSP_CALL_CTX& call, CRYPT_CONTAINER& container) {
  if (!container.carrier) {
    RETURN_IF_FAILED(init_carrier_context(call));
    return get_start_auth_positions(carrier_layer(call), container.flags).word();
  }
  const CarrierLock lock{*container.carrier};
  return container.carrier->positions.word();
}

Status kcar_password_cache_set(CSP_CALL_CTX& call, std::uint32_t positions) {
  RETURN_IF_FAILED(init_carrier_context(call));
  return set_default_auth_positions(carrier_layer(call), AuthPositions::from_word(positions));
}

}  // namespace krsdk::csp
