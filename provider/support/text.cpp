#include "provider/support/text.h"

#include <iconv.h>
#include <regex.h>

#include <cstring>
#include <mutex>

#include <fmt/core.h>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "platform/base/ownership.h"

namespace krsdk::csp {
namespace {

/// The C library guards its table of converters with a lock that a fork leaves as it is, so a child forked while
/// another thread opened or closed a converter would wait for ever: a fork waits for them. Made before `main`, since
/// a thread that holds another fork-safe lock may convert.
const Immortal<ForkSafeMutex> converters;

const char* iconv_name(CodePage page) {
  switch (page) {
    case CodePage::Wide:
      return "UTF-32LE";
    case CodePage::Windows1251:
      return "CP1251";
    case CodePage::Iso8859_5:
      return "ISO-8859-5";
    case CodePage::Utf8:
      return "UTF-8";
  }
  return "unknown";
}

}  // namespace

Expected<SecretBytes> recode_secret(ByteView text, CodePage from, CodePage to) {
  iconv_t converter = [&] {
    const std::scoped_lock lock{*converters};
    return ::iconv_open(iconv_name(to), iconv_name(from));
  }();
  if (reinterpret_cast<std::intptr_t>(converter) == -1) {
    return ERROR_INVALID_PARAMETER;
  }
  const ScopeExit close{[&] {
    const std::scoped_lock lock{*converters};
    ::iconv_close(converter);
  }};

  SecretBytes result{text.size() * sizeof(char32_t)};
  auto* input = const_cast<char*>(asText(text).data());
  auto* output = reinterpret_cast<char*>(result.data());
  std::size_t input_left = text.size();
  std::size_t output_left = result.size();
  // The result counts the characters that were replaced, so anything but 0 is a failure.
  if (!text.empty() && ::iconv(converter, &input, &input_left, &output, &output_left) != 0) {
    return ERROR_NO_UNICODE_TRANSLATION;
  }
  result.resize(result.size() - output_left);
  return result;
}

Expected<std::string> recode(std::string_view text, CodePage from, CodePage to) {
  ASSIGN_OR_RETURN(const SecretBytes result, recode_secret(asBytes(text), from, to));
  return std::string{result.text()};
}

Expected<std::u32string> MultiByteToWideChar(CodePage page, std::string_view text) {
  ASSIGN_OR_RETURN(const std::string bytes, recode(text, page, CodePage::Wide));
  std::u32string wide(bytes.size() / sizeof(char32_t), U'\0');
  std::memcpy(wide.data(), bytes.data(), bytes.size());
  return wide;
}

Expected<std::string> WideCharToMultiByte(CodePage page, std::u32string_view text) {
  return recode({reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char32_t)}, CodePage::Wide, page);
}

Expected<bool> support_regex_match(std::string_view text, std::string_view pattern) {
  regex_t expression;
  // The group keeps an alternative from escaping the anchors.
  if (::regcomp(&expression, fmt::format("^({})$", pattern).c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    return NTE_INVALID_PARAMETER;
  }
  const ScopeExit release{[&] { ::regfree(&expression); }};

  SecretBytes terminated{text};  // It may be a PIN.
  terminated.resize(text.size() + 1);
  const int result = ::regexec(&expression, terminated.text().data(), 0, nullptr, 0);
  if (result != 0 && result != REG_NOMATCH) {
    return NTE_INVALID_PARAMETER;
  }
  return result == 0;
}

}  // namespace krsdk::csp
