#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krsdk {

/// The parts of an absolute URL, still percent-encoded.
struct URLComponents {
  std::string scheme;  ///< In lower case.
  std::string host;
  /// As written, else the scheme's own; nothing for a scheme that has none.
  std::optional<std::int64_t> port;
  /// Whether a user name or a password comes before the host.
  bool hasCredentials = false;
  std::string path;
  std::optional<std::string> query;
};

/// Nothing unless `url` has a scheme and a host, and no white space.
std::optional<URLComponents> parseURL(std::string_view url);

/// Whether `url` is valid and its scheme is http or https.
bool isHTTPURL(std::string_view url);

/// Whether `url` is at the server of `serverURL`: the same scheme, host (in any case) and port, where an unwritten port
/// is the scheme's own. A user name or a password in `url` makes it another address, whatever follows.
bool isSameOrigin(std::string_view url, std::string_view serverURL);

/// Escapes everything but the unreserved characters of RFC 3986.
std::string percentEncoded(std::string_view text);

}  // namespace krsdk
