#pragma once

#include <string>
#include <string_view>

#include <krsdk/secret_bytes.h>

#include "provider/support/status.h"

namespace krsdk::csp {

enum class CodePage {
  Wide = 12000,  ///< Four little-endian bytes a character.
  Windows1251 = 1251,
  Iso8859_5 = 28595,
  Utf8 = 65001,
  Ansi = Windows1251,  ///< The system's single-byte page.
};

/// The encoding of the texts that callers hand to the provider, whatever the locale of the process.
constexpr std::string_view get_current_encoding() { return "ru_RU.UTF-8"; }

// No text has a terminator. Malformed text, and a character that the target page lacks, give
// `ERROR_NO_UNICODE_TRANSLATION`: nothing is ever cut off or replaced.
Expected<std::u32string> MultiByteToWideChar(CodePage page, std::string_view text);
Expected<std::string> WideCharToMultiByte(CodePage page, std::u32string_view text);
Expected<std::string> recode(std::string_view text, CodePage from, CodePage to);
/// For PINs: it leaves no copy behind.
Expected<SecretBytes> recode_secret(ByteView text, CodePage from, CodePage to);

/// Whether the whole of `text` matches a POSIX extended expression. `NTE_INVALID_PARAMETER` for a bad pattern.
Expected<bool> support_regex_match(std::string_view text, std::string_view pattern);

}  // namespace krsdk::csp
