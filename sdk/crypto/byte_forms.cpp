#include "sdk/crypto/byte_forms.h"

#include <algorithm>
#include <charconv>

namespace krsdk {

std::optional<Bytes> dataFromHexString(std::string_view text) {
  constexpr int kBase = 16;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  while (!text.empty()) {
    const std::string_view digits = text.substr(0, 2);
    std::uint8_t byte = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), byte, kBase);
    if (error == std::errc{}) {
      bytes.push_back(byte);
      text.remove_prefix(end - digits.data());
    } else {
      text.remove_prefix(1);
    }
  }
  return bytes.empty() ? std::nullopt : std::optional{std::move(bytes)};
}

SecretBytes secretHexString(const SecretBytes& secret) {
  std::string digits = hexString(secret.view());
  SecretBytes text{digits};
  wipe(digits.data(), digits.size());
  return text;
}

Bytes droppingLeadingZeroBytes(ByteView bytes) {
  const auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte != 0; });
  return {first == bytes.end() ? bytes.begin() : first, bytes.end()};
}

}  // namespace krsdk
