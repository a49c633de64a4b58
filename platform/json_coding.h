#pragma once

#include <map>
#include <optional>
#include <set>

#include <krsdk/bytes.h>
#include <krsdk/json.h>
#include <krsdk/secret_bytes.h>

// Strict, typed JSON. A model takes part through two free functions in its own namespace:
//
//     PushAddress fromJson(const JsonDecoder& json, As<PushAddress>) {
//       return {json.required<std::string>("device_type"), ..., json.optional<std::string>("app_id")};
//     }
//     Json toJson(const PushAddress& address) {
//       return JsonEncoder{}.add("device_type", address.deviceType).add("app_id", address.bundleID);
//     }

namespace krsdk {

/// Selects the overload of `fromJson` that makes a `T`.
template <typename T>
struct As {};

/// A place in a document, which must outlive it. Whatever does not fit throws `DecodingError` with the key path.
class JsonDecoder {
 public:
  explicit JsonDecoder(const Json& value, std::string path = {}) : value_{&value}, path_{std::move(path)} {}
  explicit JsonDecoder(Json&&, std::string = {}) = delete;

  const Json& value() const { return *value_; }

  template <typename T>
  T as() const {
    return fromJson(*this, As<T>{});
  }

  /// The member `key` of this object, null or not.
  JsonDecoder operator[](std::string_view key) const;
  /// The member `key` of this object, unless it is absent or null.
  std::optional<JsonDecoder> find(std::string_view key) const;
  /// Whether this object has the member `key`, null or not.
  bool contains(std::string_view key) const;
  /// The elements of this array.
  std::vector<JsonDecoder> elements() const;
  /// The members of this object.
  std::vector<std::pair<std::string, JsonDecoder>> members() const;

  template <typename T>
  T required(std::string_view key) const {
    return (*this)[key].as<T>();
  }

  /// Nothing if the member is absent or null. A value of another type is still an error.
  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    const auto member = find(key);
    return member ? std::optional<T>{member->as<T>()} : std::nullopt;
  }

  /// Nothing if the member is absent, null or does not decode.
  template <typename T>
  std::optional<T> lenient(std::string_view key) const {
    try {
      return optional<T>(key);
    } catch (const DecodingError&) {
      return std::nullopt;
    }
  }

  [[noreturn]] void throwCorrupted(std::string_view detail) const;
  [[noreturn]] void throwExpected(std::string_view type) const;

 private:
  const Json::Object& object() const;
  std::string pathTo(std::string_view key) const;

  const Json* value_;
  std::string path_;
};

bool fromJson(const JsonDecoder& json, As<bool>);
/// A number with a zero fraction counts as an integer; a Boolean or a text never does.
std::int64_t fromJson(const JsonDecoder& json, As<std::int64_t>);
std::uint64_t fromJson(const JsonDecoder& json, As<std::uint64_t>);
double fromJson(const JsonDecoder& json, As<double>);
std::string fromJson(const JsonDecoder& json, As<std::string>);
/// Bytes travel as Base64 text.
Bytes fromJson(const JsonDecoder& json, As<Bytes>);
SecretBytes fromJson(const JsonDecoder& json, As<SecretBytes>);
Json::Object fromJson(const JsonDecoder& json, As<Json::Object>);
inline Json fromJson(const JsonDecoder& json, As<Json>) { return json.value(); }

template <typename T>
std::vector<T> fromJson(const JsonDecoder& json, As<std::vector<T>>) {
  std::vector<T> values;
  for (const JsonDecoder& element : json.elements()) {
    values.push_back(element.as<T>());
  }
  return values;
}

/// An array; duplicates collapse.
template <typename T>
std::set<T> fromJson(const JsonDecoder& json, As<std::set<T>>) {
  const auto values = json.as<std::vector<T>>();
  return {values.begin(), values.end()};
}

template <typename T>
std::map<std::string, T> fromJson(const JsonDecoder& json, As<std::map<std::string, T>>) {
  std::map<std::string, T> values;
  for (const auto& [key, member] : json.members()) {
    values.emplace(key, member.template as<T>());
  }
  return values;
}

template <typename T>
T decodeJson(const Json& document) {
  return JsonDecoder{document}.as<T>();
}

template <typename T>
T parseJson(std::string_view text) {
  return decodeJson<T>(Json::parse(text));
}

inline Json toJson(Json value) { return value; }
inline Json toJson(const Bytes& bytes) { return base64String(bytes); }

template <typename T>
Json toJson(const std::vector<T>& values) {
  Json::Array elements;
  for (const T& value : values) {
    elements.push_back(toJson(value));
  }
  return elements;
}

template <typename T>
Json toJson(const std::set<T>& values) {
  return toJson(std::vector<T>{values.begin(), values.end()});
}

/// Builds an object, member by member.
class JsonEncoder {
 public:
  template <typename T>
  JsonEncoder& add(std::string key, const T& value) {
    object_.set(std::move(key), toJson(value));
    return *this;
  }

  /// An absent value is left out, not written as null.
  template <typename T>
  JsonEncoder& add(std::string key, const std::optional<T>& value) {
    return value ? add(std::move(key), *value) : *this;
  }

  const Json::Object& object() const { return object_; }
  operator Json() const { return object_; }

 private:
  Json::Object object_;
};

/// One row of the table that gives an enumeration its texts on the wire.
template <typename Enum>
struct RawValue {
  Enum value;
  std::string_view text;
};

template <typename Enum, std::size_t size>
constexpr std::string_view rawValueIn(const RawValue<Enum> (&table)[size], Enum value) {
  for (const RawValue<Enum>& row : table) {
    if (row.value == value) {
      return row.text;
    }
  }
  return {};
}

template <typename Enum, std::size_t size>
constexpr std::optional<Enum> caseIn(const RawValue<Enum> (&table)[size], std::string_view text) {
  for (const RawValue<Enum>& row : table) {
    if (row.text == text) {
      return row.value;
    }
  }
  return std::nullopt;
}

/// A text that is not in the table is corrupted data.
template <typename Enum, std::size_t size>
Enum decodeCase(const JsonDecoder& json, const RawValue<Enum> (&table)[size]) {
  if (const auto value = caseIn(table, json.as<std::string>())) {
    return *value;
  }
  json.throwCorrupted("the text names no known case");
}

}  // namespace krsdk
