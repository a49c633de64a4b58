#include "sdk/network/multipart.h"

#include <fmt/core.h>

#include "platform/base/random.h"
#include "platform/url.h"

namespace krsdk {
namespace {

/// Keeps a text from ending the quoted string, or the header line, that it stands in.
std::string escapedForQuotes(std::string_view text) {
  constexpr std::string_view kDelimiters = "\"\\\r\n";
  std::string escaped;
  for (const char character : text) {
    const std::string_view one{&character, 1};
    escaped += kDelimiters.find(character) == kDelimiters.npos ? std::string{one} : percentEncoded(one);
  }
  return escaped;
}

}  // namespace

MultipartForm makeMultipartForm(ByteView data, std::string_view fileExtension) {
  // Connectors expect these very bytes: the name unquoted, no type for the part, no line break at the end.
  const std::string boundary = makeUUID();
  const std::string head = fmt::format("--{}\r\nContent-Disposition: form-data; name=file; filename=\"{}.{}\"\r\n\r\n",
                                       boundary, makeUUID(), escapedForQuotes(fileExtension));
  const std::string tail = fmt::format("\r\n--{}--", boundary);

  MultipartForm form{.contentType = "multipart/form-data; boundary=" + boundary};
  for (const ByteView piece : {asBytes(head), data, asBytes(tail)}) {
    form.body.push_back({.bytes = toBytes(piece)});
  }
  return form;
}

}  // namespace krsdk
