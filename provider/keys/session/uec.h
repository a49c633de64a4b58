#pragma once

#include <cstdint>
#include <optional>

#include "provider/keys/session/session_key.h"

// The master keys of universal electronic cards (UEC), whose container says how long and how often they may be used.

namespace krsdk::csp {

/// UTC.
struct SystemTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;

  bool operator==(const SystemTime&) const = default;
};

struct UecParameters {
  /// Serves as the use counter.
  std::optional<std::uint32_t> version;
  std::optional<SystemTime> not_before;
  std::optional<SystemTime> not_after;

  bool operator==(const UecParameters&) const = default;
};

/// Writes what is given into the extensions of the context's container, in one rewrite.
Status set_uec_params(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const UecParameters& parameters);
/// What the container holds. `NTE_BAD_DATA` if an extension is malformed.
Expected<UecParameters> get_uec_params(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

inline bool has_use_counter(const CRYPT_KEY& key) {
  return key.permissions.hasAny({KeyPermission::CountedExports, KeyPermission::ExportsSpent});
}

/// The counter is kept in the container if the key is, and else with the key. `NTE_BAD_KEY` for a key that has none,
/// `NTE_BAD_KEY_STATE` if it cannot be read or written.
Expected<std::uint32_t> get_use_counter(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_SESSION_KEY& key);
/// `NTE_BAD_DATA` for a value above the present one.
Status lower_use_counter(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, std::uint32_t value);

/// Takes one use, if the key counts them. `NTE_BAD_KEY` if none is left.
Status spend_use(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key);

}  // namespace krsdk::csp
