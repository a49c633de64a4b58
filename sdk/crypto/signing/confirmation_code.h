#pragma once

#include <krsdk/bytes.h>

namespace krsdk {

struct ConfirmationCode {
  /// For a person to read: decimal for lengths 6 to 10, `hmacHex` for the other lengths from 1 to 63, else empty.
  std::string code;
  std::string hmacHex;
};

ConfirmationCode makeConfirmationCode(ByteView hmac, std::int64_t length);

/// At most `length` digits, never padded. Nothing if there are too few bytes or too many digits to fold them into.
std::optional<std::string> deriveDecimalCode(ByteView bytes, std::size_t length);

}  // namespace krsdk
