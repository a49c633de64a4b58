#pragma once

#include <krsdk/qr_type.h>

#include "platform/json_coding.h"

namespace krsdk {

/// The codes on the first line of a plain-text payload.
inline constexpr std::string_view kPlainUserCodeType = "201";
inline constexpr std::string_view kEncryptedUserCodeType = "202";
inline constexpr std::string_view kTransactionCodeType = "203";

/// Judges by the top-level keys. Anything that is no JSON object is `none`.
KRQRType qrTypeOfJSONPayload(std::string_view payload);
KRQRType qrTypeOfPayload(std::string_view payload);

KRQRType fromJson(const JsonDecoder& json, As<KRQRType>);

}  // namespace krsdk
