#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krsdk {

enum class HTTPMethod { get, post, patch };

std::string_view rawValue(HTTPMethod method);
/// Exactly "GET", "POST" or "PATCH"; nothing for any other text.
std::optional<HTTPMethod> httpMethod(std::string_view rawValue);

using PathComponents = std::vector<std::string_view>;

/// `url` with each component as exactly one more segment of its path, whatever characters it holds.
///
/// Identifiers from servers and QR codes come this way, so an empty component, "." and ".." throw `URLError`, as does
/// a `url` that is none.
std::string appendingPathComponents(std::string_view url, const PathComponents& components);

/// Where a request goes, and how.
class Endpoint {
 public:
  /// The URL always has a query, so without parameters it ends in "?". A query of `baseURL` is kept. Throws as
  /// `appendingPathComponents` does.
  Endpoint(HTTPMethod method, std::string_view baseURL, const PathComponents& components = {},
           const std::map<std::string, std::string>& queryParams = {});

  HTTPMethod method() const { return method_; }
  const std::string& url() const { return url_; }

 private:
  HTTPMethod method_;
  std::string url_;
};

}  // namespace krsdk
