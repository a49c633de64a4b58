#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <krsdk/bytes.h>

namespace krsdk::csp {

/// Text that is no value of any type. It is written back as it stands.
struct UnparsedValue {
  std::string text;
};

using ConfigValue = std::variant<UnparsedValue, std::int64_t, bool, std::string, Bytes, std::vector<std::string>>;

/// The components of a key.
using KeyPath = std::span<const std::string>;

/// Splits at backslashes, and drops the empty components.
std::vector<std::string> split_key(std::string_view key);

/// The content of one configuration file:
///
///     [config\Parameters]
///     # A comment.
///     number = 600
///     truth = true
///     text = "one \"quoted\" line\x0a"
///     bytes = hex:00ff
///     list = multi:"one", "two"
///
/// In the names of sections and values, "%" and two hexadecimal digits stand for any byte.
class ConfigFile {
 public:
  explicit ConfigFile(std::string_view text = {});
  std::string text() const;

  /// A key is the path of a section and then the name of a value.
  const ConfigValue* find(KeyPath key) const;
  void put(KeyPath key, ConfigValue value);
  bool erase(KeyPath key);

  /// A section also exists through those beneath it.
  bool has_section(KeyPath path) const;
  void put_section(KeyPath path);
  bool erase_section(KeyPath path);

  std::vector<std::string> value_names(KeyPath path) const;
  std::vector<std::string> section_names(KeyPath path) const;

 private:
  /// Without a name it is a comment, or a line that makes no sense.
  struct Line {
    std::string name;
    ConfigValue value;
  };

  struct Section {
    std::vector<std::string> path;
    std::vector<Line> lines;
  };

  Section& section(KeyPath path);

  std::vector<Section> sections_;
};

/// What etc/config.ini holds when the provider first runs.
std::string_view default_configuration();

}  // namespace krsdk::csp
