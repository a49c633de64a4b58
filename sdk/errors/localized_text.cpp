#include "sdk/errors/localized_text.h"

#include <algorithm>

#include <fmt/core.h>

#include "sdk/common/resources.h"

namespace krsdk {
namespace {

/// Walks the quoted texts of a table of `"key" = "text";` lines, skipping its comments.
class TableScanner {
 public:
  explicit TableScanner(std::string_view table) : rest_{table} {}

  std::optional<std::string> nextQuoted() {
    while (!rest_.empty() && rest_.front() != '"') {
      if (rest_.starts_with("/*")) {
        skipPast("*/");
      } else if (rest_.starts_with("//")) {
        skipPast("\n");
      } else {
        rest_.remove_prefix(1);
      }
    }
    std::string text;
    for (std::size_t at = 1; at < rest_.size(); ++at) {
      if (rest_[at] == '"') {
        rest_.remove_prefix(at + 1);
        return text;
      }
      text += rest_[at] == '\\' && at + 1 < rest_.size() ? unescaped(rest_[++at]) : rest_[at];
    }
    return std::nullopt;
  }

 private:
  static char unescaped(char c) { return c == 'n' ? '\n' : c == 't' ? '\t' : c; }

  void skipPast(std::string_view end) {
    rest_.remove_prefix(std::min(rest_.find(end), rest_.size() - end.size()) + end.size());
  }

  std::string_view rest_;
};

}  // namespace

std::string localizedText(std::string_view table, std::string_view key, std::string_view builtIn) {
  const auto content = readResource(fmt::format("{}.strings", table));
  if (!content) {
    return std::string{builtIn};
  }
  TableScanner scanner{*content};
  while (const auto name = scanner.nextQuoted()) {
    if (const auto text = scanner.nextQuoted(); text && *name == key) {
      return *text;
    }
  }
  return fmt::format("**{}**", key);
}

}  // namespace krsdk
