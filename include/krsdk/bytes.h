#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <krsdk/export.h>

namespace krsdk {

/// Bytes that are no secret. Keys and passwords belong in `SecretBytes`.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view asText(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
inline Bytes toBytes(ByteView bytes) { return {bytes.begin(), bytes.end()}; }
inline Bytes toBytes(std::string_view text) { return toBytes(asBytes(text)); }

/// Two lower-case digits a byte.
KRSDK_API std::string hexString(ByteView bytes);
/// Nothing unless `text` is an even number of hexadecimal digits, of either case.
KRSDK_API std::optional<Bytes> decodeHex(std::string_view text);

/// The standard alphabet, padded, on one line.
KRSDK_API std::string base64String(ByteView bytes);
/// Nothing unless `text` is padded Base64 of the standard alphabet. White space is refused.
KRSDK_API std::optional<Bytes> decodeBase64(std::string_view text);

}  // namespace krsdk
