#include "platform/unicode.h"

#include <array>
#include <optional>

#include <utf8proc.h>

#include <krsdk/bytes.h>

namespace krsdk {
namespace {

using CodePoint = utf8proc_int32_t;

constexpr CodePoint kNextLine = 0x85;
constexpr CodePoint kLineSeparator = 0x2028;
constexpr CodePoint kParagraphSeparator = 0x2029;
constexpr CodePoint kReplacementCharacter = 0xFFFD;

/// Takes the first character off a text that is not empty.
CodePoint takeCodePoint(std::string_view& text) {
  CodePoint character = 0;
  const auto size = utf8proc_iterate(asBytes(text).data(), std::ssize(text), &character);
  text.remove_prefix(size > 0 ? size : 1);
  return size > 0 ? character : kReplacementCharacter;
}

bool endsLine(CodePoint character) {
  return character == '\n' || character == '\r' || character == kNextLine || character == kLineSeparator ||
         character == kParagraphSeparator;
}

bool isWhiteSpace(CodePoint character) {
  return endsLine(character) || character == '\t' || character == '\v' || character == '\f' ||
         utf8proc_category(character) == UTF8PROC_CATEGORY_ZS;
}

std::optional<CharacterClass> classOf(CodePoint character) {
  switch (utf8proc_category(character)) {
    case UTF8PROC_CATEGORY_LL:
      return CharacterClass::lowercaseLetter;
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LT:
      return CharacterClass::uppercaseLetter;
    case UTF8PROC_CATEGORY_ND:
      return CharacterClass::decimalDigit;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  std::optional<CodePoint> previous;
  utf8proc_int32_t state = 0;
  while (!text.empty()) {
    const CodePoint character = takeCodePoint(text);
    count += !previous || utf8proc_grapheme_break_stateful(*previous, character, &state);
    previous = character;
  }
  return count;
}

bool containsAny(std::string_view text, CharacterClass wanted) {
  while (!text.empty()) {
    if (classOf(takeCodePoint(text)) == wanted) {
      return true;
    }
  }
  return false;
}

std::string_view takeLine(std::string_view& text) {
  const std::string_view whole = text;
  while (!text.empty()) {
    const std::string_view line{whole.data(), text.data()};
    const CodePoint character = takeCodePoint(text);
    if (character == '\r' && text.starts_with('\n')) {
      text.remove_prefix(1);
    }
    if (endsLine(character)) {
      return line;
    }
  }
  return whole;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    lines.push_back(takeLine(text));
  }
  return lines;
}

std::string_view trimmed(std::string_view text) {
  std::string_view kept;
  while (!text.empty()) {
    const char* start = kept.empty() ? text.data() : kept.data();
    if (!isWhiteSpace(takeCodePoint(text))) {
      kept = {start, text.data()};
    }
  }
  return kept;
}

std::string unicodeLowercased(std::string_view text) {
  std::string result;
  while (!text.empty()) {
    std::array<std::uint8_t, 4> encoded{};
    const auto size = utf8proc_encode_char(utf8proc_tolower(takeCodePoint(text)), encoded.data());
    result += asText(ByteView{encoded}.first(size));
  }
  return result;
}

}  // namespace krsdk
