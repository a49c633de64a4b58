#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text as a reader sees it. A byte that is no part of a UTF-8 character counts as one U+FFFD.

namespace krsdk {

/// The number of user-perceived characters.
std::size_t graphemeCount(std::string_view text);

enum class CharacterClass { lowercaseLetter, uppercaseLetter, decimalDigit };

/// In any script. Title-case letters count as upper-case.
bool containsAny(std::string_view text, CharacterClass wanted);

/// Takes the first line off `text`, and gives it without its end: LF, CR, CR LF, U+0085, U+2028 or U+2029.
std::string_view takeLine(std::string_view& text);
/// Empty lines are kept, but the end of the last line starts no further one.
std::vector<std::string_view> splitLines(std::string_view text);

/// Without the white space and line ends at either end.
std::string_view trimmed(std::string_view text);

/// In lower case, in any script.
std::string unicodeLowercased(std::string_view text);

}  // namespace krsdk
