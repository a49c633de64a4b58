#include "sdk/network/log_text.h"

#include <algorithm>

#include <krsdk/json.h>

#include "platform/text.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

constexpr std::string_view kNone = "none";

constexpr std::string_view kSecretHeaders[] = {"Authorization", "KR-Authorization", "KR-Signature", "KR-Salt"};

constexpr std::string_view kSecretMembers[] = {
    // Keys, and documents that hold them.
    "key_content", "encrypted_key", "encrypted_key_content", "key_json",
    // Passwords and activation codes, and whatever a guess at them could be checked against.
    "activation", "auth_value", "check_value", "credential_value", "credentials", "credentials_salt", "kek_digits",
    "password", "salt",
    // Extended authentication.
    "auth_template", "authorize_data", "encryptedCodeword", "template_value",
    // Codes that authorise a request or a transaction.
    "auth_code", "confirm_code", "decline_code", "hmac"};

bool isSecretMember(std::string_view name) {
  return std::find(std::begin(kSecretMembers), std::end(kSecretMembers), name) != std::end(kSecretMembers);
}

/// Whether the name of a secret stands in quotes, or in the escaped quotes of JSON inside a string.
bool mentionsSecret(std::string_view text) {
  for (std::size_t quote = text.find('"'); quote != text.npos; quote = text.find('"', quote + 1)) {
    const std::string_view rest = text.substr(quote + 1);
    if (isSecretMember(rest.substr(0, rest.find_first_of("\"\\")))) {
      return true;
    }
  }
  return false;
}

Json withoutSecrets(const Json& value) {
  if (const auto* members = value.getIf<Json::Object>()) {
    Json::Object cleaned;
    for (const auto& [name, member] : *members) {
      cleaned.set(name, isSecretMember(name) ? Json{kWithheld} : withoutSecrets(member));
    }
    return cleaned;
  }
  if (const auto* elements = value.getIf<Json::Array>()) {
    Json::Array cleaned;
    std::transform(elements->begin(), elements->end(), std::back_inserter(cleaned), withoutSecrets);
    return cleaned;
  }
  const auto* text = value.getIf<std::string>();
  return text && mentionsSecret(*text) ? Json{kWithheld} : value;
}

std::string bodyText(ByteView body) {
  const std::string_view text = asText(body);
  if (!mentionsSecret(text)) {
    return repairUTF8(text);
  }
  try {
    return withoutSecrets(Json::parse(text)).dump();
  } catch (const DecodingError&) {
    return std::string{kWithheld};  // In a damaged document nobody can tell where the secret ends.
  }
}

std::string bodyText(const URLRequest& request) {
  if (request.body.empty()) {
    return std::string{kNone};
  }
  if (request.body.size() == 1) {
    return bodyText(request.body.front().bytes);
  }
  std::size_t size = 0;
  for (const URLRequest::BodyPart& part : request.body) {
    size += part.bytes.size();
  }
  return fmt::format("{} bytes", size);
}

std::string headerLines(const HTTPHeaders& headers) {
  std::string lines;
  for (const auto& [name, value] : headers.fields()) {
    lines += fmt::format("{}{}: {}", lines.empty() ? "" : "\n", name, isSecretHeader(name) ? kWithheld : value);
  }
  return repairUTF8(lines);
}

std::string responseText(const HTTPURLResponse& response, std::string_view content) {
  return fmt::format("Response:\n{}\n{}\n          \n{}\n---", response.statusCode, headerLines(response.headers),
                     content);
}

}  // namespace

bool isSecretHeader(std::string_view name) {
  return std::any_of(std::begin(kSecretHeaders), std::end(kSecretHeaders),
                     [&](std::string_view secret) { return equalIgnoringCase(name, secret); });
}

std::string digestLogText(ByteView digest, ByteView body) {
  return mentionsSecret(asText(body)) ? std::string{kWithheld} : hexString(digest);
}

std::string requestLogText(const URLRequest& request) {
  return fmt::format("Request:\n{}\n{}\n{}\n\n{}\n---", request.method, request.url, headerLines(request.headers),
                     bodyText(request));
}

std::string responseLogText(const HTTPURLResponse& response, ByteView body) {
  return responseText(response, bodyText(body));
}

std::string responseLogText(const HTTPURLResponse& response, const std::optional<std::filesystem::path>& file) {
  return responseText(response, file ? "file://" + file->string() : std::string{kNone});
}

}  // namespace krsdk
