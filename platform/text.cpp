#include "platform/text.h"

#include <algorithm>
#include <charconv>

#include <fmt/core.h>
#include <utf8proc.h>

#include <krsdk/bytes.h>

namespace krsdk {
namespace {

/// The length of the character that `text` starts with; 0 if it starts with none.
std::size_t characterLength(std::string_view text) {
  utf8proc_int32_t character = 0;
  return std::max<utf8proc_ssize_t>(0, utf8proc_iterate(asBytes(text).data(), std::ssize(text), &character));
}

char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string mapped(std::string_view text, char (*map)(char)) {
  std::string result{text};
  std::transform(result.begin(), result.end(), result.begin(), map);
  return result;
}

}  // namespace

std::string doubleText(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_not_of("-0123456789") == std::string::npos) {
    text += ".0";
  }
  return text;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  if (text.starts_with('+') && !text.starts_with("+-")) {
    text.remove_prefix(1);
  }
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc{} && end == text.data() + text.size() ? std::optional{number} : std::nullopt;
}

bool isValidUTF8(std::string_view text) {
  while (const std::size_t length = characterLength(text)) {
    text.remove_prefix(length);
  }
  return text.empty();
}

std::string repairUTF8(std::string_view text) {
  std::string result;
  while (!text.empty()) {
    const std::size_t length = characterLength(text);
    result += length == 0 ? "\uFFFD" : text.substr(0, length);
    text.remove_prefix(std::max<std::size_t>(length, 1));
  }
  return result;
}

std::string lowercased(std::string_view text) { return mapped(text, toLower); }
std::string uppercased(std::string_view text) { return mapped(text, toUpper); }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return toLower(x) == toLower(y); });
}

}  // namespace krsdk
