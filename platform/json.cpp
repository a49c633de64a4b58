#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <krsdk/json.h>

#include "platform/text.h"

namespace krsdk {

/// Receives the parser's events and assembles the value without recursion.
class JsonBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Json take() { return std::move(root_); }

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(std::int64_t value) override { return add(value); }
  bool number_unsigned(std::uint64_t value) override { return add(value); }
  bool number_float(double value, const std::string&) override { return add(value); }
  bool string(std::string& value) override { return add(std::move(value)); }
  bool binary(binary_t&) override { return false; }
  bool start_array(std::size_t) override { return open(Json::Array{}); }
  bool start_object(std::size_t) override { return open(Json::Object{}); }
  bool end_array() override { return close(); }
  bool end_object() override { return close(); }
  bool key(std::string& name) override {
    open_.back().key = std::move(name);
    return true;
  }
  // The parser's own message quotes the input, which may hold a key.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

 private:
  /// Copying, comparing and destroying a value recurse, so the depth has to be bounded.
  static constexpr std::size_t kMaxDepth = 512;

  struct Container {
    Json value;
    std::string key;
    std::unordered_set<std::string> keysSeen;
  };

  bool open(Json container) {
    open_.push_back({std::move(container)});
    return open_.size() <= kMaxDepth;
  }

  bool close() {
    Json container = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(container));
  }

  /// Of two members with one name, the first counts.
  bool add(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (Container& parent = open_.back(); auto* array = parent.value.getIf<Json::Array>()) {
      array->push_back(std::move(value));
    } else if (parent.keysSeen.insert(parent.key).second) {
      parent.value.getIf<Json::Object>()->members_.emplace_back(std::move(parent.key), std::move(value));
    }
    return true;
  }

  Json root_;
  std::vector<Container> open_;
};

namespace {

struct JsonWriter {
  std::string& out;

  void operator()(std::nullptr_t) const { out += "null"; }
  void operator()(bool value) const { out += value ? "true" : "false"; }
  void operator()(std::int64_t value) const { out += std::to_string(value); }
  void operator()(std::uint64_t value) const { out += std::to_string(value); }

  void operator()(double value) const {
    if (!std::isfinite(value)) {
      throw EncodingError{};
    }
    out += fmt::format("{}", value);
  }

  void operator()(const std::string& text) const {
    if (!isValidUTF8(text)) {
      throw EncodingError{};
    }
    out += nlohmann::json(text).dump();
  }

  void operator()(const Json::Array& elements) const {
    out += '[';
    for (const Json& element : elements) {
      out += &element == elements.data() ? "" : ",";
      std::visit(*this, element.value());
    }
    out += ']';
  }

  void operator()(const Json::Object& members) const {
    out += '{';
    for (const Json::Object::Member& member : members) {
      out += &member == members.begin() ? "" : ",";
      (*this)(member.first);
      out += ':';
      std::visit(*this, member.second.value());
    }
    out += '}';
  }
};

}  // namespace

Json::Object::Object(std::initializer_list<Member> members) {
  for (const auto& [key, value] : members) {
    set(key, value);
  }
}

const Json* Json::Object::find(std::string_view key) const {
  const Member* member = std::find_if(begin(), end(), [key](const Member& m) { return m.first == key; });
  return member == end() ? nullptr : &member->second;
}

void Json::Object::set(std::string key, Json value) {
  if (const Json* present = find(key)) {
    *const_cast<Json*>(present) = std::move(value);
  } else {
    members_.emplace_back(std::move(key), std::move(value));
  }
}

void Json::Object::erase(std::string_view key) {
  std::erase_if(members_, [key](const Member& member) { return member.first == key; });
}

std::size_t Json::Object::size() const { return members_.size(); }
bool Json::Object::empty() const { return members_.empty(); }
const Json::Object::Member* Json::Object::begin() const { return members_.data(); }
const Json::Object::Member* Json::Object::end() const { return members_.data() + members_.size(); }

bool Json::Object::operator==(const Object& other) const {
  return size() == other.size() && std::all_of(begin(), end(), [&](const Member& member) {
           const Json* value = other.find(member.first);
           return value && *value == member.second;
         });
}

bool Json::operator==(const Json& other) const { return value_ == other.value_; }

Json Json::parse(std::string_view text) {
  JsonBuilder builder;
  // The parser would take a zero byte for the end of the text.
  if (text.find('\0') != std::string_view::npos || !nlohmann::json::sax_parse(text, &builder)) {
    throw DecodingError{DecodingError::Kind::dataCorrupted, {}, "the given data was not valid JSON"};
  }
  return builder.take();
}

std::string Json::dump() const {
  std::string text;
  std::visit(JsonWriter{text}, value_);
  return text;
}

std::string Json::description() const {
  if (const auto* text = getIf<std::string>()) {
    return *text;
  }
  if (const auto* number = getIf<double>()) {
    return doubleText(*number);
  }
  return isNull() ? "nil" : dump();
}

DecodingError::DecodingError(Kind kind, std::string path, std::string_view detail)
    : std::runtime_error{fmt::format("The data could not be read{}{}: {}", path.empty() ? "" : " at ", path, detail)},
      kind_{kind},
      path_{std::move(path)} {}

}  // namespace krsdk
