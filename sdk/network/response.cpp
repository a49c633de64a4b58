#include "sdk/network/response.h"

namespace krsdk {

Response::Response(ByteView answer) : document_{Json::parse(asText(answer))} {
  const JsonDecoder envelope{document_};
  type_ = envelope.required<std::string>("answer_type");
  version_ = envelope.required<std::int64_t>("answer_version");
  const JsonDecoder result = envelope["answer"]["result"];
  const auto description = result.optional<std::string>("error_description");
  message_ = description ? *description : result.required<std::string>("error_message");
  code_ = result.required<std::int64_t>("error_code");
}

std::optional<JsonDecoder> Response::findOutput() const { return JsonDecoder{document_}["answer"].find(type_); }

JsonDecoder Response::output() const {
  if (const auto found = findOutput()) {
    return *found;
  }
  throw KRError{KRError::invalidJSON};
}

void throwServerError(ByteView answer) {
  try {
    const Json document = Json::parse(asText(answer));
    const JsonDecoder result = JsonDecoder{document}["answer"]["result"];
    // Unlike in a successful answer, the message goes before the description, and both may be missing.
    const std::string description = result.lenient<std::string>("error_description").value_or("");
    throw KRServerError{result.required<std::int64_t>("error_code"),
                        result.lenient<std::string>("error_message").value_or(description)};
  } catch (const DecodingError&) {
    throw KRError{KRError::invalidJSON};
  }
}

}  // namespace krsdk
