#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krsdk {

/// The shortest text that reads back as the same double: "3.0", "0.25", "1e-05", "1e+16".
std::string doubleText(double value);

/// An optional sign, then digits and nothing else, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text);

bool isValidUTF8(std::string_view text);
/// Replaces each byte that is not part of a UTF-8 character with U+FFFD.
std::string repairUTF8(std::string_view text);

/// These change and compare ASCII letters only, whatever the locale.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace krsdk
