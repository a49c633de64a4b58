#include "sdk/users/qr/source_type.h"

#include "platform/json_coding.h"
#include "platform/unicode.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

constexpr std::size_t kCodeTypeLength = 3;

constexpr RawValue<ImportSourceType> kDescriptions[] = {
    {ImportSourceType::plainText, "Plain Text"},
    {ImportSourceType::json, "JSON"},
    {ImportSourceType::xml, "XML"},
};

}  // namespace

std::string_view description(ImportSourceType type) { return rawValueIn(kDescriptions, type); }

std::optional<ImportSourceType> detectSourceType(std::string_view text) {
  logDebug(Category::common, "Checking the source type");
  if (text.starts_with('{') && text.ends_with('}')) {
    logDebug(Category::common, "JSON is recognized");
    return ImportSourceType::json;
  }
  if (text.starts_with('<') && text.ends_with('>')) {
    logDebug(Category::common, "XML is recognized");
    return ImportSourceType::xml;
  }
  if (graphemeCount(takeLine(text)) == kCodeTypeLength) {
    logDebug(Category::common, "Plain text is recognized");
    return ImportSourceType::plainText;
  }
  return std::nullopt;
}

}  // namespace krsdk
