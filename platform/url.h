#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krsdk {

/// The parts of an absolute URL, still percent-encoded.
struct URLComponents {
  std::string scheme;  ///< In lower case.
  std::string host;
  std::string path;
  std::optional<std::string> query;
};

/// Nothing unless `url` has a scheme and a host, and no white space.
std::optional<URLComponents> parseURL(std::string_view url);

/// Whether `url` is valid and its scheme is http or https.
bool isHTTPURL(std::string_view url);

/// Escapes everything but the unreserved characters of RFC 3986.
std::string percentEncoded(std::string_view text);

}  // namespace krsdk
