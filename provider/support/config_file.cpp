#include "provider/support/config_file.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "platform/text.h"

namespace krsdk::csp {
namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kBytesPrefix = "hex:";
constexpr std::string_view kListPrefix = "multi:";

std::string_view trimmed(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
  return text.substr(0, text.find_last_not_of(kBlanks) + 1);
}

bool take_prefix(std::string_view& text, std::string_view prefix) {
  const bool found = text.starts_with(prefix);
  text.remove_prefix(found ? prefix.size() : 0);
  return found;
}

/// Takes what stands before the next `separator`, and the separator too.
std::string_view take_until(std::string_view& text, char separator) {
  const std::string_view head = text.substr(0, text.find(separator));
  text.remove_prefix(std::min(head.size() + 1, text.size()));
  return head;
}

/// Takes `marker` and two hexadecimal digits, or else one character as it stands.
char take_character(std::string_view& text, std::string_view marker) {
  const auto code = text.starts_with(marker) ? decodeHex(text.substr(marker.size(), 2)) : std::nullopt;
  const bool escaped = code && code->size() == 1;
  const char character = escaped ? static_cast<char>(code->front()) : text.front();
  text.remove_prefix(escaped ? marker.size() + 2 : 1);
  return character;
}

bool is_control(char character) { return static_cast<unsigned char>(character) < ' '; }

/// Names come from container labels and reader names, which must not be able to start a line of their own.
std::string escape_name(std::string_view name) {
  std::string text;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool outer_blank = name[i] == ' ' && (i == 0 || i + 1 == name.size());
    if (is_control(name[i]) || outer_blank || std::string_view{"%=[]#;\\"}.find(name[i]) != std::string_view::npos) {
      text += fmt::format("%{:02x}", static_cast<unsigned char>(name[i]));
    } else {
      text += name[i];
    }
  }
  return text;
}

std::string unescape_name(std::string_view text) {
  std::string name;
  while (!text.empty()) {
    name += take_character(text, "%");
  }
  return name;
}

std::string quote(std::string_view value) {
  std::string text = "\"";
  for (const char character : value) {
    if (is_control(character)) {
      text += fmt::format("\\x{:02x}", static_cast<unsigned char>(character));
    } else {
      text += character == '"' || character == '\\' ? std::string{'\\', character} : std::string{character};
    }
  }
  return text + '"';
}

std::optional<std::string> take_quoted(std::string_view& text) {
  if (!take_prefix(text, "\"")) {
    return std::nullopt;
  }
  std::string value;
  while (!text.empty()) {
    if (take_prefix(text, "\"")) {
      return value;
    }
    if (take_prefix(text, R"(\")")) {
      value += '"';
    } else if (take_prefix(text, R"(\\)")) {
      value += '\\';
    } else {
      value += take_character(text, "\\x");
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> parse_list(std::string_view text) {
  std::vector<std::string> list;
  while (!(text = trimmed(text)).empty()) {
    auto item = take_quoted(text);
    text = trimmed(text);
    if (!item || (!text.empty() && !take_prefix(text, ","))) {
      return std::nullopt;
    }
    list.push_back(*std::move(item));
  }
  return list;
}

std::optional<std::int64_t> parse_number(std::string_view text) {
  const int base = take_prefix(text, "0x") ? 16 : 10;
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  return error == std::errc{} && end == text.data() + text.size() ? std::optional{number} : std::nullopt;
}

std::optional<ConfigValue> parse_value(std::string_view text) {
  if (equalIgnoringCase(text, "true") || equalIgnoringCase(text, "false")) {
    return equalIgnoringCase(text, "true");
  }
  if (take_prefix(text, kBytesPrefix)) {
    return decodeHex(trimmed(text));
  }
  if (take_prefix(text, kListPrefix)) {
    return parse_list(text);
  }
  if (text.starts_with('"')) {
    const auto value = take_quoted(text);
    return text.empty() ? value : std::nullopt;
  }
  return parse_number(text);
}

struct ValueText {
  std::string operator()(const UnparsedValue& value) const { return value.text; }
  std::string operator()(std::int64_t value) const { return std::to_string(value); }
  std::string operator()(bool value) const { return value ? "true" : "false"; }
  std::string operator()(const std::string& value) const { return quote(value); }
  std::string operator()(const Bytes& value) const { return std::string{kBytesPrefix} + hexString(value); }
  std::string operator()(std::vector<std::string> list) const {
    std::transform(list.begin(), list.end(), list.begin(), quote);
    return fmt::format("{}{}", kListPrefix, fmt::join(list, ", "));
  }
};

bool is_within(KeyPath path, KeyPath ancestor) {
  return path.size() >= ancestor.size() &&
         std::equal(ancestor.begin(), ancestor.end(), path.begin(), equalIgnoringCase);
}

bool is_same(KeyPath a, KeyPath b) { return a.size() == b.size() && is_within(a, b); }

KeyPath section_of(KeyPath key) { return key.first(key.size() - 1); }

template <typename Sections>
auto* find_section(Sections& sections, KeyPath path) {
  const auto found = std::find_if(sections.begin(), sections.end(), [&](auto& s) { return is_same(s.path, path); });
  return found != sections.end() ? &*found : nullptr;
}

template <typename Lines>
auto* find_line(Lines& lines, std::string_view name) {
  const auto found = std::find_if(lines.begin(), lines.end(), [&](auto& l) { return equalIgnoringCase(l.name, name); });
  return found != lines.end() ? &*found : nullptr;
}

}  // namespace

std::vector<std::string> split_key(std::string_view key) {
  std::vector<std::string> components;
  while (!key.empty()) {
    if (const std::string_view component = take_until(key, '\\'); !component.empty()) {
      components.emplace_back(component);
    }
  }
  return components;
}

ConfigFile::ConfigFile(std::string_view text) {
  std::vector<std::string> path;
  while (!text.empty()) {
    std::string_view line = trimmed(take_until(text, '\n'));
    if (line.empty()) {
      continue;
    }
    if (line.starts_with('[') && line.ends_with(']')) {
      path = split_key(line.substr(1, line.size() - 2));
      std::transform(path.begin(), path.end(), path.begin(), unescape_name);
      put_section(path);
    } else if (line.find_first_of("#;=") == 0 || line.find('=') == std::string_view::npos) {
      section(path).lines.push_back({"", UnparsedValue{std::string{line}}});
    } else {
      std::vector<std::string> key = path;
      key.push_back(unescape_name(trimmed(take_until(line, '='))));
      put(key, parse_value(trimmed(line)).value_or(UnparsedValue{std::string{trimmed(line)}}));
    }
  }
}

std::string ConfigFile::text() const {
  std::string text;
  for (const Section& section : sections_) {
    if (std::vector<std::string> path = section.path; !path.empty() || !text.empty()) {
      std::transform(path.begin(), path.end(), path.begin(), escape_name);
      text += fmt::format("{}[{}]\n", text.empty() ? "" : "\n", fmt::join(path, "\\"));
    }
    for (const Line& line : section.lines) {
      text += line.name.empty() ? "" : escape_name(line.name) + " = ";
      text += std::visit(ValueText{}, line.value) + '\n';
    }
  }
  return text;
}

const ConfigValue* ConfigFile::find(KeyPath key) const {
  const Section* section = find_section(sections_, section_of(key));
  const Line* line = section != nullptr ? find_line(section->lines, key.back()) : nullptr;
  return line != nullptr ? &line->value : nullptr;
}

void ConfigFile::put(KeyPath key, ConfigValue value) {
  std::vector<Line>& lines = section(section_of(key)).lines;
  if (Line* line = find_line(lines, key.back())) {
    line->value = std::move(value);
  } else {
    lines.push_back({key.back(), std::move(value)});
  }
}

bool ConfigFile::erase(KeyPath key) {
  Section* section = find_section(sections_, section_of(key));
  return section != nullptr &&
         std::erase_if(section->lines, [&](const Line& line) { return equalIgnoringCase(line.name, key.back()); }) > 0;
}

bool ConfigFile::has_section(KeyPath path) const {
  return std::any_of(sections_.begin(), sections_.end(), [&](const Section& s) { return is_within(s.path, path); });
}

void ConfigFile::put_section(KeyPath path) { section(path); }

bool ConfigFile::erase_section(KeyPath path) {
  return std::erase_if(sections_, [&](const Section& section) { return is_within(section.path, path); }) > 0;
}

std::vector<std::string> ConfigFile::value_names(KeyPath path) const {
  std::vector<std::string> names;
  if (const Section* section = find_section(sections_, path)) {
    for (const Line& line : section->lines) {
      if (!line.name.empty()) {
        names.push_back(line.name);
      }
    }
  }
  return names;
}

std::vector<std::string> ConfigFile::section_names(KeyPath path) const {
  std::vector<std::string> names;
  for (const Section& section : sections_) {
    if (section.path.size() <= path.size() || !is_within(section.path, path)) {
      continue;
    }
    const std::string& child = section.path[path.size()];
    if (std::none_of(names.begin(), names.end(), [&](const auto& name) { return equalIgnoringCase(name, child); })) {
      names.push_back(child);
    }
  }
  return names;
}

ConfigFile::Section& ConfigFile::section(KeyPath path) {
  Section* found = find_section(sections_, path);
  return found != nullptr ? *found : sections_.emplace_back(Section{{path.begin(), path.end()}, {}});
}

}  // namespace krsdk::csp
