#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <krsdk/url_session.h>

// Requests and answers for the log: whole, except that the headers and JSON members which carry secrets keep their
// names and lose their values.

namespace krsdk {

/// Whether a header vouches for whoever sends the request: its value is withheld, and the request keeps to its origin.
bool isSecretHeader(std::string_view name);

/// The digest of a body in hexadecimal. It is withheld if the body holds a secret: beside the rest of the body, it
/// would let a reader test guesses at a code word.
std::string digestLogText(ByteView digest, ByteView body);

/// The content of an upload is personal and large, so only its size is given.
std::string requestLogText(const URLRequest& request);

std::string responseLogText(const HTTPURLResponse& response, ByteView body);

/// For a download; `file` is absent if the body was not kept.
std::string responseLogText(const HTTPURLResponse& response, const std::optional<std::filesystem::path>& file);

}  // namespace krsdk
