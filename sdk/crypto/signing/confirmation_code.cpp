#include "sdk/crypto/signing/confirmation_code.h"

#include <algorithm>
#include <functional>
#include <numeric>

namespace krsdk {
namespace {

constexpr std::int64_t kShortestDecimalCode = 6;
constexpr std::int64_t kLongestDecimalCode = 10;
constexpr std::int64_t kLongestCode = 63;

}  // namespace

ConfirmationCode makeConfirmationCode(ByteView hmac, std::int64_t length) {
  ConfirmationCode codes{.hmacHex = hexString(hmac)};
  if (length >= kShortestDecimalCode && length <= kLongestDecimalCode) {
    codes.code = deriveDecimalCode(hmac, length).value_or("");
  } else if (length > 0 && length <= kLongestCode) {
    codes.code = codes.hmacHex;
  }
  return codes;
}

std::optional<std::string> deriveDecimalCode(ByteView bytes, std::size_t length) {
  // Each chunk is folded into one byte of the number, which gets two bytes for every three digits.
  const std::size_t chunkCount = std::max<std::size_t>(1, 2 * (length / 3));
  const std::size_t chunkSize = bytes.size() / chunkCount;
  if (chunkSize == 0 || chunkCount > sizeof(std::uint64_t)) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < chunkCount; ++i) {
    const ByteView chunk = bytes.subspan(i * chunkSize, chunkSize);
    number = number << 8 | std::accumulate(chunk.begin(), chunk.end(), 0U, std::bit_xor{});
  }
  const std::string digits = std::to_string(number);
  return digits.substr(digits.size() - std::min(length, digits.size()));
}

}  // namespace krsdk
