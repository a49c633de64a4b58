#include "platform/url.h"

#include <algorithm>

#include <curl/curl.h>
#include <fmt/core.h>

#include "platform/base/ownership.h"
#include "platform/text.h"

namespace krsdk {
namespace {

std::optional<std::string> partOf(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, part, &text, flags);
  const Owned<char, curl_free> owner{text};
  return code == CURLUE_OK ? std::optional<std::string>{text} : std::nullopt;
}

bool isSpaceOrControl(unsigned char c) { return c <= ' ' || c == 0x7F; }

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

/// libcurl forgives a missing or an extra slash after the scheme, and then takes the path for the host.
bool hasAuthority(std::string_view url) {
  const std::string_view rest = url.substr(std::min(url.find(':'), url.size()));
  return rest.starts_with("://") && !rest.starts_with(":///");
}

}  // namespace

std::optional<URLComponents> parseURL(std::string_view url) {
  const Owned<CURLU, curl_url_cleanup> parsed{curl_url()};
  if (!parsed || std::any_of(url.begin(), url.end(), isSpaceOrControl) || !hasAuthority(url) ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string{url}.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto scheme = partOf(parsed.get(), CURLUPART_SCHEME);
  const auto host = partOf(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host) {
    return std::nullopt;
  }
  const auto port = partOf(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return URLComponents{
      .scheme = lowercased(*scheme),
      .host = *host,
      .port = port ? parseInteger(*port) : std::nullopt,
      .hasCredentials = partOf(parsed.get(), CURLUPART_USER) || partOf(parsed.get(), CURLUPART_PASSWORD),
      .path = partOf(parsed.get(), CURLUPART_PATH).value_or(""),
      .query = partOf(parsed.get(), CURLUPART_QUERY),
  };
}

bool isHTTPURL(std::string_view url) {
  const auto components = parseURL(url);
  return components && (components->scheme == "http" || components->scheme == "https");
}

bool isSameOrigin(std::string_view url, std::string_view serverURL) {
  const auto components = parseURL(url);
  const auto server = parseURL(serverURL);
  return components && server && !components->hasCredentials && components->scheme == server->scheme &&
         equalIgnoringCase(components->host, server->host) && components->port && components->port == server->port;
}

std::string percentEncoded(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    encoded += isUnreserved(c) ? std::string{c} : fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return encoded;
}

}  // namespace krsdk
