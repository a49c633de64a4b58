#include "provider/algorithms/padding.h"

#include <algorithm>

#include <krsdk/secret_bytes.h>

namespace krsdk::csp::algorithms {
namespace {

constexpr std::uint8_t kIso7816Marker = 0x80;
constexpr std::size_t kLongestTlsPadding = 256;

constexpr bool only_completes(Padding padding) { return padding == Padding::Random || padding == Padding::Zero; }

/// How many bytes the last block claims are padding; 0 if it makes no claim.
std::size_t claimed_size(Padding padding, ByteView last_block) {
  if (padding != Padding::Iso7816) {
    return last_block.back() + (padding == Padding::Tls ? 1U : 0U);
  }
  std::size_t size = 0;
  for (std::size_t i = 0; i < last_block.size(); ++i) {
    size = last_block[i] != 0 ? last_block.size() - i : size;
  }
  return size;
}

}  // namespace

std::size_t padded_size(Padding padding, std::size_t size, std::size_t block_size) {
  const std::size_t ragged = size % block_size;
  return ragged == 0 && only_completes(padding) ? size : size - ragged + block_size;
}

void write_padding(Padding padding, MutableByteView tail) {
  if (tail.empty()) {
    return;
  }
  const auto count = static_cast<std::uint8_t>(tail.size());
  if (!has_random_bytes(padding)) {
    std::fill(tail.begin(), tail.end(), padding == Padding::Pkcs5 ? count : padding == Padding::Tls ? count - 1 : 0);
  }
  if (padding == Padding::Iso10126 || padding == Padding::AnsiX923) {
    tail.back() = count;
  } else if (padding == Padding::Iso7816) {
    tail.front() = kIso7816Marker;
  }
}

std::optional<std::size_t> unpadded_size(Padding padding, ByteView padded, std::size_t block_size) {
  if (!is_known(padding) || padded.size() % block_size != 0) {
    return std::nullopt;
  }
  if (only_completes(padding)) {
    return padded.size();
  }
  if (padded.empty()) {
    return std::nullopt;
  }
  // The whole window is compared with what it would be under a sound padding, whatever size it claims.
  const ByteView window =
      padded.last(padding == Padding::Tls ? std::min(padded.size(), kLongestTlsPadding) : block_size);
  const std::size_t claimed = claimed_size(padding, padded.last(block_size));
  SecretBytes expected{window};
  write_padding(padding, expected.mutableView().last(std::min(claimed, window.size())));
  const bool matches = constantTimeEqual(expected.view(), window);
  if (!matches || claimed == 0 || claimed > window.size()) {
    return std::nullopt;
  }
  return padded.size() - claimed;
}

}  // namespace krsdk::csp::algorithms
