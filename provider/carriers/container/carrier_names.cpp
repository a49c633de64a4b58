#include "provider/carriers/container/carrier_names.h"

#include <algorithm>

#include <fmt/core.h>

#include "platform/base/byte_order.h"
#include "provider/algorithms/crc16.h"
#include "provider/support/text.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::string_view kReaderPrefix = R"(\\.\)";
constexpr char kSeparator = '\\';
constexpr std::size_t kCrcDigits = 4;

bool has_separator(std::string_view text) { return text.find(kSeparator) != std::string_view::npos; }

/// Takes the first component off `rest`, with the separator that ends it.
std::string take_component(std::string_view& rest) {
  const std::string component{rest.substr(0, rest.find(kSeparator))};
  rest.remove_prefix(std::min(component.size() + 1, rest.size()));
  return component;
}

Status parse_folder_and_crc(std::string_view rest, CarrierNames& names) {
  names.folder = take_component(rest);
  if (names.folder.empty()) {
    return SCARD_E_CARD_UNSUPPORTED;
  }
  if (rest.size() != kCrcDigits) {
    return NTE_BAD_KEYSET_PARAM;
  }
  const std::optional<Bytes> crc = decodeHex(rest);
  if (!crc) {
    return SCARD_E_CARD_UNSUPPORTED;
  }
  names.crc = loadLittleEndian<std::uint16_t>(*crc);
  return {};
}

Status parse_name(std::string_view rest, CarrierNames& names) {
  if (rest.starts_with(kReaderPrefix)) {
    rest.remove_prefix(kReaderPrefix.size());
    names.reader = take_component(rest);
  }
  if (has_separator(rest)) {
    names.carrier_type = take_component(rest);
    if (names.carrier_type.size() > kMaxCarrierTypeLength || names.carrier_type.find(':') != std::string::npos) {
      return SCARD_E_CARD_UNSUPPORTED;
    }
    names.media_unique = take_component(rest);
  }
  if (has_separator(rest)) {
    RETURN_IF_FAILED(parse_folder_and_crc(rest, names));
  } else {
    names.container = rest;
  }
  const bool fits = names.container.size() <= kMaxContainerNameLength && names.folder.size() <= kMaxFolderNameLength &&
                    names.media_unique.size() <= kMaxMediaUniqueNameLength &&
                    names.reader.size() <= kMaxReaderNameLength;
  return fits ? ERROR_SUCCESS : NTE_BAD_KEYSET_PARAM;
}

std::uint16_t crc16_arc(std::string_view text) { return algorithms::crc16(asBytes(text)); }

char lower_ascii(char letter) {
  return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

/// Only the Latin and the Russian alphabet have a case here: stored unique names depend on it.
char32_t lower(char32_t letter) {
  if (letter >= U'A' && letter <= U'Z') {
    return letter - U'A' + U'a';
  }
  if (letter >= U'А' && letter <= U'Я') {
    return letter - U'А' + U'а';
  }
  return letter == U'Ё' ? U'ё' : letter;
}

}  // namespace

Expected<SearchPattern> search_pattern_create(std::string_view name) {
  SearchPattern pattern;
  const Status parsed = parse_name(name, pattern.names);
  RETURN_IF_FAILED(traced(parsed, "Cannot parse the container name: {:x}", parsed.code()));
  return pattern;
}

Expected<std::string> make_unique_name(const CarrierNames& names) {
  if (names.container.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  if (names.carrier_type.empty()) {
    return NTE_BAD_KEY_STATE;
  }
  if (names.folder.empty()) {
    return fmt::format(R"({}\{}\{})", names.carrier_type, names.media_unique, names.container);
  }
  // The CRC stands low byte first.
  return fmt::format(R"({}\{}\{}\{:04X})", names.carrier_type, names.media_unique, names.folder,
                     byteSwap(CRC16l(names.container)));
}

std::string make_fqcn_name(std::string_view reader, std::string_view name) {
  return fmt::format("{}{}{}{}", kReaderPrefix, reader, name.empty() ? "" : "\\", name);
}

std::uint16_t CRC16l(std::string_view name) {
  std::u32string letters = MultiByteToWideChar(CodePage::Utf8, name).value_or(U"");
  std::ranges::transform(letters, letters.begin(), lower);
  return crc16_arc(WideCharToMultiByte(CodePage::Utf8, letters).value_or(""));
}

std::uint16_t CRC16l_broken(std::string_view name) {
  std::string bytes{name};
  if (!bytes.empty()) {
    std::transform(bytes.begin() + 1, bytes.end(), bytes.begin() + 1, lower_ascii);
  }
  return crc16_arc(recode(bytes, CodePage::Ansi, CodePage::Utf8).value_or(""));
}

std::optional<std::string> asn_get_container_name(std::string_view name) {
  return name.size() <= kMaxContainerNameLength ? std::optional<std::string>{name} : std::nullopt;
}

}  // namespace krsdk::csp
