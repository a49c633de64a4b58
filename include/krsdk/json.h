#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <krsdk/export.h>

namespace krsdk {

/// Any JSON value: the free-form data that a server attaches to its answers, or the host app to its requests.
class KRSDK_API Json {
 public:
  using Array = std::vector<Json>;

  /// Members with distinct names, written in the order in which they were set.
  class KRSDK_API Object {
   public:
    using Member = std::pair<std::string, Json>;

    Object() = default;
    Object(std::initializer_list<Member> members);

    /// Null if there is no such member.
    const Json* find(std::string_view key) const;
    /// Adds the member, or replaces its value.
    void set(std::string key, Json value);
    void erase(std::string_view key);

    std::size_t size() const;
    bool empty() const;
    const Member* begin() const;
    const Member* end() const;

    /// The order of the members does not count.
    bool operator==(const Object& other) const;

   private:
    friend class JsonBuilder;
    std::vector<Member> members_;
  };

  /// An integer is unsigned only if it is too large to be signed.
  using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>;

  Json() = default;
  Json(std::nullptr_t) {}
  template <std::integral T>
  Json(T number) {
    if constexpr (std::same_as<T, bool>) {
      value_ = number;
    } else if (std::in_range<std::int64_t>(number)) {
      value_ = static_cast<std::int64_t>(number);
    } else {
      value_ = static_cast<std::uint64_t>(number);
    }
  }
  Json(double number) : value_{number} {}
  Json(std::string text) : value_{std::move(text)} {}
  Json(std::string_view text) : value_{std::string{text}} {}
  Json(const char* text) : value_{std::string{text}} {}
  Json(Array elements) : value_{std::move(elements)} {}
  Json(Object members) : value_{std::move(members)} {}

  /// Throws `DecodingError` if `text` is not one well-formed value in UTF-8, or nests more than 512 deep.
  static Json parse(std::string_view text);
  /// Compact text. Throws `EncodingError` for a number that is not finite or a string that is not UTF-8.
  std::string dump() const;
  /// For people: "nil" for null, a string as it is, anything else as JSON.
  std::string description() const;

  const Value& value() const { return value_; }
  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
  /// Null unless the value is a `T`, one of the alternatives of `Value`.
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  T* getIf() {
    return std::get_if<T>(&value_);
  }

  bool operator==(const Json& other) const;

 private:
  Value value_;
};

using AnyDecodable = Json;
using AnyEncodable = Json;

/// A document or an answer does not have the expected form. The text names the place, never the content.
class KRSDK_API DecodingError : public std::runtime_error {
 public:
  enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

  DecodingError(Kind kind, std::string path, std::string_view detail);

  Kind kind() const { return kind_; }
  /// Such as "answer.transactions[2].id"; empty for the document itself.
  const std::string& path() const { return path_; }

 private:
  Kind kind_;
  std::string path_;
};

/// A value has no JSON form.
class KRSDK_API EncodingError : public std::runtime_error {
 public:
  EncodingError() : std::runtime_error{"Value cannot be encoded"} {}
};

}  // namespace krsdk
