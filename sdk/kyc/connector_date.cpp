#include "sdk/kyc/connector_date.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "platform/text.h"

namespace krsdk {
namespace {

using namespace std::chrono;

/// In a shape, '0' stands for any digit and '+' for either sign.
bool hasShape(std::string_view text, std::string_view shape) {
  return std::equal(text.begin(), text.end(), shape.begin(), shape.end(), [](char c, char wanted) {
    return wanted == '0' ? c >= '0' && c <= '9' : c == wanted || (wanted == '+' && c == '-');
  });
}

}  // namespace

std::optional<Date> parseConnectorDate(std::string_view text) {
  constexpr std::string_view kHead = "0000-00-00 00:00:00.";
  constexpr std::string_view kZone = " +0000";
  constexpr std::size_t kMaxFractionDigits = 9;

  const std::size_t digits = text.size() - std::min(text.size(), kHead.size() + kZone.size());
  if (digits == 0 || digits > kMaxFractionDigits ||
      !hasShape(text, fmt::format("{}{}{}", kHead, std::string(digits, '0'), kZone))) {
    return std::nullopt;
  }
  // Takes a number, and the separator after it.
  const auto next = [&](std::size_t length) {
    const auto number = static_cast<int>(*parseInteger(text.substr(0, length)));
    text.remove_prefix(std::min(length + 1, text.size()));
    return number;
  };
  const year_month_day date{year{next(4)}, month(next(2)), day(next(2))};
  const hours hour{next(2)};
  const minutes minute{next(2)};
  const seconds second{next(2)};
  const duration<double> fraction{next(digits) / std::pow(10, digits)};
  const int zone = next(5);

  if (!date.ok() || hour >= 24h || minute >= 60min || second >= 60s || std::abs(zone / 100) >= 24 ||
      std::abs(zone % 100) >= 60) {
    return std::nullopt;
  }
  return sys_days{date} + hour + minute + second - hours{zone / 100} - minutes{zone % 100} + fraction;
}

std::string connectorDateText(Date date) {
  const auto moment = round<microseconds>(date);
  const year_month_day calendar{floor<days>(moment)};
  const hh_mm_ss time{moment - floor<days>(moment)};
  std::string fraction = fmt::format("{:06}", time.subseconds().count());
  fraction.resize(std::max<std::size_t>(1, fraction.find_last_not_of('0') + 1));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{} +0000", int{calendar.year()}, unsigned{calendar.month()},
                     unsigned{calendar.day()}, time.hours().count(), time.minutes().count(), time.seconds().count(),
                     fraction);
}

}  // namespace krsdk
