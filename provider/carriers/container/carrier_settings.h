#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <krsdk/csp/reader_keys.h>

#include "provider/carriers/container/reader_lists.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/containers/load/header_info.h"

namespace krsdk::csp {

inline constexpr std::string_view kCacheSizeKey = R"(\config\parameters\cached)";
inline constexpr std::string_view kAuthPositionsKey = R"(\config\parameters\AuthPositions)";
inline constexpr std::uint32_t kDefaultPasswordRetries = 5;

/// What the carrier layer reads from the configuration when it starts. A value out of range keeps its default.
struct CarrierSettings {
  std::size_t cache_size = 0;
  bool cache_disabled = false;
  ReaderListSettings reader_lists;
  /// The generation in which new containers are written, where their keys leave a choice.
  std::uint32_t legacy_header_version = kClassicHeaderVersion;
  /// Nothing leaves it to the caller of an enumeration.
  std::optional<bool> filter_enum_by_provider_type;
  /// Headers refer to other containers by their plain names, not by their unique ones.
  bool short_container_names = false;
  bool lock_files_disabled = false;
  bool allow_work_without_carrier = false;

  bool select_window_on_delete = false;
  bool find_reader_window_disabled = false;
  bool document_display = false;

  AuthPositions auth_positions;
  std::uint32_t password_retries = kDefaultPasswordRetries;
  bool saved_passwords_disabled = false;
  bool cached_passwords_disabled = false;
  /// Expressions that every new password must match.
  std::vector<std::string> password_policies;

  std::vector<CarrierCurve> preferred_sespake_curves;
  std::vector<CarrierCurve> banned_sespake_curves;
};

Expected<CarrierSettings> read_carrier_settings();

/// The cache size that is configured now.
std::size_t current_cache_size();

/// `positions`, with the default for each kind that has none.
AuthPositions with_default_positions(AuthPositions positions);

/// The curve for a new SESPAKE password: the most preferred that the carrier offers, else the first that it offers,
/// and never a banned one. `SCARD_E_CARD_UNSUPPORTED` if none is left.
Expected<CarrierCurve> find_suitable_crypt_params(const CarrierSettings& settings,
                                                  std::span<const CarrierCurve> offered, bool with_edwards_curves);

}  // namespace krsdk::csp
