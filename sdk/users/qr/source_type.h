#pragma once

#include <optional>
#include <string_view>

namespace krsdk {

enum class ImportSourceType { plainText, json, xml };

/// What a log line calls the type: "Plain Text", "JSON" or "XML".
std::string_view description(ImportSourceType type);

/// Judges by the shape alone, and trims nothing: JSON followed by a line break has no type.
std::optional<ImportSourceType> detectSourceType(std::string_view text);

}  // namespace krsdk
