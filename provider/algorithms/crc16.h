#pragma once

#include <cstdint>

#include <krsdk/bytes.h>

namespace krsdk::csp::algorithms {

/// CRC-16/ARC. Given the value of earlier data, it goes on from there.
constexpr std::uint16_t crc16(ByteView data, std::uint16_t crc = 0) {
  constexpr std::uint16_t kReflectedPolynomial = 0xA001;
  for (const std::uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc >> 1) ^ ((crc & 1) != 0 ? kReflectedPolynomial : 0));
    }
  }
  return crc;
}

}  // namespace krsdk::csp::algorithms
