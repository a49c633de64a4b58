#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <krsdk/date.h>

// A KYC connector writes dates as "2024-01-31 10:20:30.5 +0300".

namespace krsdk {

/// Takes one to nine digits of fraction. Nothing for any other form, or a day or time that does not exist.
std::optional<Date> parseConnectorDate(std::string_view text);

/// In UTC, to the microsecond.
std::string connectorDateText(Date date);

}  // namespace krsdk
