#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krsdk {

/// The API versions that an interaction can speak. Both bounds are inclusive, and an absent one is open.
struct Version {
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;

  constexpr bool contains(std::int64_t version) const {
    return version >= min.value_or(version) && version <= max.value_or(version);
  }
};

inline constexpr Version kAnyVersion;

/// From this version on a request names its subject in its path. Older servers take one envelope at one URL.
inline constexpr std::int64_t kFirstPathVersion = 3;

/// The URL beneath which a server at `url` takes the requests of `version`. Throws `URLError`.
std::string requestsURL(std::string_view url, std::int64_t version);

/// The server that an interaction runs against.
struct InteractionContext {
  /// `url` is the server's own, like a user's `interactionURL`. Throws `URLError`.
  InteractionContext(std::string_view url, std::int64_t apiVersion)
      : baseURL{requestsURL(url, apiVersion)}, version{apiVersion} {}

  bool isLegacy() const { return version < kFirstPathVersion; }
  std::string description() const;

  /// Path requests append their components to it; legacy requests go to it as it is.
  std::string baseURL;
  std::int64_t version;
};

}  // namespace krsdk
