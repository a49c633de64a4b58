#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstring>

#include <krsdk/bytes.h>

namespace krsdk {

static_assert(std::endian::native == std::endian::little, "Only little-endian machines are supported");

template <std::unsigned_integral T>
constexpr T byteSwap(T value) {
  return static_cast<T>(__builtin_bswap64(value) >> (64 - 8 * sizeof(T)));
}

/// The loads read, and the stores write, the first `sizeof(T)` bytes of the view; the caller has checked its size.
template <std::unsigned_integral T>
T loadLittleEndian(ByteView bytes) {
  T value;
  std::memcpy(&value, bytes.first<sizeof(T)>().data(), sizeof(T));
  return value;
}

template <std::unsigned_integral T>
T loadBigEndian(ByteView bytes) {
  return byteSwap(loadLittleEndian<T>(bytes));
}

template <std::unsigned_integral T>
void storeLittleEndian(MutableByteView bytes, T value) {
  std::memcpy(bytes.first<sizeof(T)>().data(), &value, sizeof(T));
}

template <std::unsigned_integral T>
void storeBigEndian(MutableByteView bytes, T value) {
  storeLittleEndian(bytes, byteSwap(value));
}

template <std::unsigned_integral T>
constexpr std::array<std::uint8_t, sizeof(T)> littleEndianBytes(T value) {
  return std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(value);
}

template <std::unsigned_integral T>
constexpr std::array<std::uint8_t, sizeof(T)> bigEndianBytes(T value) {
  return littleEndianBytes(byteSwap(value));
}

inline Bytes reversed(ByteView bytes) { return {bytes.rbegin(), bytes.rend()}; }

inline void append(Bytes& bytes, ByteView more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

template <typename... Pieces>
Bytes concat(const Pieces&... pieces) {
  Bytes bytes;
  bytes.reserve((std::size(pieces) + ...));
  (append(bytes, pieces), ...);
  return bytes;
}

}  // namespace krsdk
