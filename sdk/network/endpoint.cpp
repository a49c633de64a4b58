#include "sdk/network/endpoint.h"

#include <algorithm>

#include <krsdk/url_session.h>

#include "platform/json_coding.h"
#include "platform/url.h"

namespace krsdk {
namespace {

constexpr RawValue<HTTPMethod> kMethods[] = {
    {HTTPMethod::get, "GET"},
    {HTTPMethod::post, "POST"},
    {HTTPMethod::patch, "PATCH"},
};

/// Escaping is no help against these: clients and servers decode them, and then resolve them away.
bool leavesItsSegment(std::string_view component) { return component.empty() || component == "." || component == ".."; }

}  // namespace

std::string_view rawValue(HTTPMethod method) { return rawValueIn(kMethods, method); }
std::optional<HTTPMethod> httpMethod(std::string_view rawValue) { return caseIn(kMethods, rawValue); }

std::string appendingPathComponents(std::string_view url, const PathComponents& components) {
  if (!parseURL(url)) {
    throw URLError{URLError::Code::badURL, "The server's URL is malformed"};
  }
  url = url.substr(0, url.find('#'));
  const std::size_t queryStart = std::min(url.find('?'), url.size());
  std::string extended{url.substr(0, queryStart)};
  for (const std::string_view component : components) {
    if (leavesItsSegment(component)) {
      throw URLError{URLError::Code::badURL, "An identifier cannot be part of a URL's path"};
    }
    if (!extended.ends_with('/')) {
      extended += '/';
    }
    extended += percentEncoded(component);
  }
  return extended.append(url.substr(queryStart));
}

Endpoint::Endpoint(HTTPMethod method, std::string_view baseURL, const PathComponents& components,
                   const std::map<std::string, std::string>& queryParams)
    : method_{method}, url_{appendingPathComponents(baseURL, components)} {
  if (url_.find('?') == std::string::npos) {
    url_ += '?';
  }
  for (const auto& [name, value] : queryParams) {
    url_ += (url_.ends_with('?') ? "" : "&") + percentEncoded(name) + '=' + percentEncoded(value);
  }
}

}  // namespace krsdk
