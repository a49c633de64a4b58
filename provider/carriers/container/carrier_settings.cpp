#include "provider/carriers/container/carrier_settings.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "provider/carriers/container/carrier_cache.h"
#include "provider/support/config.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::int64_t kMaxReaderListPool = 1024;
constexpr std::int64_t kMaxPasswordRetries = 254;
constexpr std::chrono::milliseconds kMaxRefreshPeriod = std::chrono::hours{1};

constexpr std::array kPreferredCurves{CarrierCurve::Gost512A, CarrierCurve::Gost512B, CarrierCurve::Gost512C,
                                      CarrierCurve::Gost256B};
constexpr std::array kPreferredCurvesWithEdwards{CarrierCurve::Gost512C, CarrierCurve::Gost512A, CarrierCurve::Gost512B,
                                                 CarrierCurve::Gost256A, CarrierCurve::Gost256B};

std::string parameter(std::string_view name) { return fmt::format(R"(\config\parameters\{})", name); }

bool read_switch(std::string_view name, bool fallback = false) {
  return support_registry_get_bool(parameter(name)).value_or(fallback);
}

/// Most numbers here serve as switches, which a truth value sets as 1 or 0.
std::int64_t read_number(std::string_view name) {
  const std::string key = parameter(name);
  const Expected<std::int64_t> number = support_registry_get_long(key);
  if (number.status() == ERROR_FILE_INVALID) {
    return support_registry_get_bool(key).value_or(false) ? 1 : 0;
  }
  return number.value_or(0);
}

template <typename Number>
Number read_in_range(std::string_view key, std::int64_t least, std::int64_t most, Number fallback) {
  const Expected<std::int64_t> value = support_registry_get_long(key);
  return value.ok() && *value >= least && *value <= most ? static_cast<Number>(*value) : fallback;
}

ReaderListSettings read_reader_list_settings() {
  ReaderListSettings lists;
  lists.dynamic = read_number("dynamic_readers") == 1;
  lists.pool_size = read_in_range(parameter("dynamic_rdr_cache_size"), 0, kMaxReaderListPool, lists.pool_size);
  lists.refresh_period =
      read_in_range(parameter("dynamic_rdr_refresh_ms"), 0, kMaxRefreshPeriod.count(), lists.refresh_period);
  return lists;
}

AuthPositions read_auth_positions() {
  const auto word = static_cast<std::uint32_t>(support_registry_get_long(kAuthPositionsKey).value_or(0));
  AuthPositions positions = with_default_positions(AuthPositions::from_word(word));
  if (positions[AuthKind::Puk] == AuthPosition::Provider) {
    positions[AuthKind::Puk] = AuthPosition::Container;
  }
  if (positions[AuthKind::Container] == AuthPosition::Nowhere) {
    positions[AuthKind::Container] = AuthPosition::Container;
  }
  return positions;
}

Expected<std::vector<std::string>> create_password_policies_list() {
  const std::string section = parameter("PasswordPolicies");
  const auto names = support_registry_search(section, RegistrySearch::Values);
  std::vector<std::string> policies;
  if (names.status() == ERROR_FILE_NOT_FOUND) {
    return policies;
  }
  RETURN_IF_FAILED(names);
  for (const std::string& name : *names) {
    Expected<std::string> policy = support_registry_get_string(fmt::format(R"({}\{})", section, name));
    if (policy.status() == ERROR_FILE_INVALID) {
      trace_warning("The password policy {} is not a string", name);
      continue;
    }
    RETURN_IF_FAILED(policy);
    policies.push_back(*std::move(policy));
  }
  return policies;
}

constexpr bool is_known(CarrierCurve curve) {
  return (curve >= CarrierCurve::Gost256C && curve <= CarrierCurve::Gost256A) ||
         (curve >= CarrierCurve::Gost512A && curve <= CarrierCurve::Secp384r1);
}

/// One unknown curve voids the list.
std::vector<CarrierCurve> ReadSMList(std::string_view name) {
  std::vector<CarrierCurve> curves;
  for (const std::uint8_t id : support_registry_get_hex(parameter(name)).value_or(Bytes{})) {
    curves.push_back(CarrierCurve{id});
  }
  return std::ranges::all_of(curves, is_known) ? curves : std::vector<CarrierCurve>{};
}

std::span<const CarrierCurve> init_prefer_list(const CarrierSettings& settings, bool with_edwards_curves) {
  if (!settings.preferred_sespake_curves.empty()) {
    return settings.preferred_sespake_curves;
  }
  if (with_edwards_curves) {
    return kPreferredCurvesWithEdwards;
  }
  return kPreferredCurves;
}

bool contains(std::span<const CarrierCurve> curves, CarrierCurve curve) {
  return std::ranges::find(curves, curve) != curves.end();
}

}  // namespace

Expected<CarrierSettings> read_carrier_settings() {
  CarrierSettings settings;
  settings.cache_size = current_cache_size();
  settings.cache_disabled = read_number("ContainerCacheDisable") == 1;
  settings.reader_lists = read_reader_list_settings();
  if (read_number("DefaultLegacyHeaderVersion") == kSignedHeaderVersion) {
    settings.legacy_header_version = kSignedHeaderVersion;
  }
  if (const Expected<bool> filter = support_registry_get_bool(parameter("FilterEnumByProviderType")); filter.ok()) {
    settings.filter_enum_by_provider_type = *filter;
  }
  settings.short_container_names =
      read_switch("ShortContainerNameInAuthSchemes", read_switch("ShortEncryptionContainerName"));
  settings.lock_files_disabled = read_switch("disable_container_filemutexes");
  settings.allow_work_without_carrier = read_switch("AllowWorkWithoutCarrier");

  settings.select_window_on_delete = read_switch("show_select_window_on_delete");
  settings.find_reader_window_disabled = read_switch("DisableFindReaderWindow");
  settings.document_display = read_switch("EnableDTBSDisplay");

  settings.auth_positions = read_auth_positions();
  settings.password_retries =
      read_in_range(R"(\config\password_retry)", 1, kMaxPasswordRetries, kDefaultPasswordRetries);
  settings.saved_passwords_disabled = read_number("DisableSavedPasswords") != 0;
  settings.cached_passwords_disabled = read_number("DisableCachePasswords") != 0;
  ASSIGN_OR_RETURN(settings.password_policies, create_password_policies_list());

  settings.preferred_sespake_curves = ReadSMList("DefaultPreferSESPAKEParams");
  settings.banned_sespake_curves = ReadSMList("BannedSESPAKEParams");
  return settings;
}

std::size_t current_cache_size() {
  const std::int64_t size = support_registry_get_long(kCacheSizeKey).value_or(0);
  return static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, kMaxCarrierCacheSize));
}

AuthPositions with_default_positions(AuthPositions positions) {
  constexpr std::pair<AuthKind, AuthPosition> kDefaults[] = {
      {AuthKind::Container, AuthPosition::Container}, {AuthKind::CarrierPin, AuthPosition::Container},
      {AuthKind::Puk, AuthPosition::Nowhere},         {AuthKind::User1, AuthPosition::Provider},
      {AuthKind::User2, AuthPosition::Provider},
  };
  for (const auto& [kind, position] : kDefaults) {
    if (positions[kind] == AuthPosition::Unset) {
      positions[kind] = position;
    }
  }
  return positions;
}

Expected<CarrierCurve> find_suitable_crypt_params(const CarrierSettings& settings,
                                                  std::span<const CarrierCurve> offered, bool with_edwards_curves) {
  for (const std::span<const CarrierCurve> choices : {init_prefer_list(settings, with_edwards_curves), offered}) {
    for (const CarrierCurve curve : choices) {
      if (is_known(curve) && contains(offered, curve) && !contains(settings.banned_sespake_curves, curve)) {
        return curve;
      }
    }
  }
  return SCARD_E_CARD_UNSUPPORTED;
}

}  // namespace krsdk::csp
