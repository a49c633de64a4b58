#pragma once

#include <krsdk/error.h>

#include "platform/json_coding.h"

namespace krsdk {

/// The status alone tells success from failure, whatever the body says.
inline constexpr int kStatusOK = 200;
inline constexpr int kStatusNotFound = 404;

/// The envelope around the output of every successful answer, from servers of any version and from KYC connectors.
class Response {
 public:
  /// Throws `DecodingError`.
  explicit Response(ByteView answer);

  /// The name of the member of "answer" that holds the output.
  const std::string& type() const { return type_; }
  std::int64_t version() const { return version_; }
  const std::string& message() const { return message_; }
  std::int64_t code() const { return code_; }

  /// Nothing if the output is absent or null. It refers into this response.
  std::optional<JsonDecoder> findOutput() const;
  /// Throws `KRError::invalidJSON` if there is none.
  JsonDecoder output() const;

 private:
  Json document_;
  std::string type_;
  std::int64_t version_ = 0;
  std::string message_;
  std::int64_t code_ = 0;
};

/// The output of an answer. Throws `DecodingError`, or `KRError::invalidJSON` if it has none.
template <typename Output>
Output decodeResponse(ByteView answer) {
  return Response{answer}.output().as<Output>();
}

/// The default stands in for a missing output, never for a malformed one.
template <typename Output>
Output decodeResponse(ByteView answer, Output defaultOutput) {
  const Response response{answer};
  const auto output = response.findOutput();
  return output ? output->as<Output>() : std::move(defaultOutput);
}

/// Throws the `KRServerError` in the body of a failed answer, or `KRError::invalidJSON` if it holds none.
[[noreturn]] void throwServerError(ByteView answer);

}  // namespace krsdk
