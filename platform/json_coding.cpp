#include "platform/json_coding.h"

#include <cmath>

#include <fmt/core.h>

namespace krsdk {
namespace {

using Kind = DecodingError::Kind;

template <typename T>
const T& expect(const JsonDecoder& json, std::string_view type) {
  if (const T* value = json.value().getIf<T>()) {
    return *value;
  }
  json.throwExpected(type);
}

template <typename Integer>
Integer decodeInteger(const JsonDecoder& json) {
  const auto narrow = [&](auto number) {
    if (!std::in_range<Integer>(number)) {
      json.throwCorrupted("the number is out of range");
    }
    return static_cast<Integer>(number);
  };
  if (const auto* number = json.value().getIf<std::uint64_t>()) {
    return narrow(*number);
  }
  if (const auto* number = json.value().getIf<double>()) {
    // From here on a double may have been rounded on its way in.
    constexpr double kExactLimit = 0x1p53;
    if (std::trunc(*number) != *number || std::abs(*number) >= kExactLimit) {
      json.throwCorrupted("the number is no exact integer");
    }
    return narrow(static_cast<std::int64_t>(*number));
  }
  return narrow(expect<std::int64_t>(json, "an integer"));
}

}  // namespace

const Json::Object& JsonDecoder::object() const { return expect<Json::Object>(*this, "an object"); }

std::string JsonDecoder::pathTo(std::string_view key) const {
  return fmt::format("{}{}{}", path_, path_.empty() ? "" : ".", key);
}

JsonDecoder JsonDecoder::operator[](std::string_view key) const {
  if (const Json* member = object().find(key)) {
    return JsonDecoder{*member, pathTo(key)};
  }
  throw DecodingError{Kind::keyNotFound, pathTo(key), "the key is missing"};
}

std::optional<JsonDecoder> JsonDecoder::find(std::string_view key) const {
  const Json* member = object().find(key);
  return member && !member->isNull() ? std::optional{JsonDecoder{*member, pathTo(key)}} : std::nullopt;
}

bool JsonDecoder::contains(std::string_view key) const { return object().find(key) != nullptr; }

std::vector<JsonDecoder> JsonDecoder::elements() const {
  std::vector<JsonDecoder> elements;
  for (const Json& element : expect<Json::Array>(*this, "an array")) {
    elements.emplace_back(element, fmt::format("{}[{}]", path_, elements.size()));
  }
  return elements;
}

std::vector<std::pair<std::string, JsonDecoder>> JsonDecoder::members() const {
  std::vector<std::pair<std::string, JsonDecoder>> members;
  for (const auto& [key, value] : object()) {
    members.emplace_back(key, JsonDecoder{value, pathTo(key)});
  }
  return members;
}

void JsonDecoder::throwCorrupted(std::string_view detail) const {
  throw DecodingError{Kind::dataCorrupted, path_, detail};
}

void JsonDecoder::throwExpected(std::string_view type) const {
  throw DecodingError{value_->isNull() ? Kind::valueNotFound : Kind::typeMismatch, path_,
                      fmt::format("expected {}", type)};
}

bool fromJson(const JsonDecoder& json, As<bool>) { return expect<bool>(json, "a Boolean"); }
std::int64_t fromJson(const JsonDecoder& json, As<std::int64_t>) { return decodeInteger<std::int64_t>(json); }
std::uint64_t fromJson(const JsonDecoder& json, As<std::uint64_t>) { return decodeInteger<std::uint64_t>(json); }
std::string fromJson(const JsonDecoder& json, As<std::string>) { return expect<std::string>(json, "a text"); }
Json::Object fromJson(const JsonDecoder& json, As<Json::Object>) { return expect<Json::Object>(json, "an object"); }

double fromJson(const JsonDecoder& json, As<double>) {
  if (const auto* number = json.value().getIf<std::int64_t>()) {
    return static_cast<double>(*number);
  }
  if (const auto* number = json.value().getIf<std::uint64_t>()) {
    return static_cast<double>(*number);
  }
  return expect<double>(json, "a number");
}

Bytes fromJson(const JsonDecoder& json, As<Bytes>) {
  if (auto bytes = decodeBase64(expect<std::string>(json, "Base64 text"))) {
    return *std::move(bytes);
  }
  json.throwCorrupted("the text is not valid Base64");
}

SecretBytes fromJson(const JsonDecoder& json, As<SecretBytes>) { return SecretBytes{json.as<Bytes>()}; }

}  // namespace krsdk
