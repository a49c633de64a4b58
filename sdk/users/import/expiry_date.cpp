#include "sdk/users/import/expiry_date.h"

#include <ctime>
#include <string>

namespace krsdk {
namespace {

struct DateFormat {
  /// Of digits alone, so that the locale plays no part.
  const char* pattern;
  bool hasOffset;
};

constexpr DateFormat kFormats[] = {
    {"%d.%m.%Y", false},
    {"%Y-%m-%dT%H:%M:%S%z", true},
    {"%Y-%m-%d%z", true},
    {"%Y-%m-%d", false},
};

std::optional<double> parseAs(const DateFormat& format, const std::string& text) {
  std::tm fields{.tm_isdst = -1};
  if (strptime(text.c_str(), format.pattern, &fields) != text.c_str() + text.size()) {
    return std::nullopt;
  }
  std::tm normalized = fields;
  const std::time_t asUTC = timegm(&normalized);
  if (normalized.tm_mday != fields.tm_mday) {
    return std::nullopt;  // The month has no such day.
  }
  return static_cast<double>(format.hasOffset ? asUTC - fields.tm_gmtoff : std::mktime(&fields));
}

}  // namespace

std::optional<double> parseDate(std::string_view text) {
  const std::string terminated{text};
  for (const DateFormat& format : kFormats) {
    if (const auto seconds = parseAs(format, terminated)) {
      return seconds;
    }
  }
  return std::nullopt;
}

}  // namespace krsdk
