#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krsdk {

/// The text of `key` in one of the tables "Errors", "ServerErrors" and "KYCErrors".
///
/// If the resources bundle has a file "<table>.strings", that is the table, and a key which it lacks reads "**key**".
/// Otherwise the text is `builtIn`.
std::string localizedText(std::string_view table, std::string_view key, std::string_view builtIn);

/// One row of an error type's table of texts.
template <typename Code>
struct ErrorText {
  Code code;
  std::string_view key;
  std::string_view builtIn;
};

/// Nothing for a code that has no row.
template <typename Code, std::size_t size>
std::optional<std::string> localizedText(std::string_view table, const ErrorText<Code> (&rows)[size], Code code) {
  for (const ErrorText<Code>& row : rows) {
    if (row.code == code) {
      return localizedText(table, row.key, row.builtIn);
    }
  }
  return std::nullopt;
}

}  // namespace krsdk
