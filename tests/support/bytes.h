#pragma once

#include <numeric>

#include <krsdk/bytes.h>

namespace krsdk::test {

inline Bytes hex(std::string_view digits) { return decodeHex(digits).value(); }

/// `first`, `first + 1`, ...: the keys of the known answers.
inline Bytes countingBytes(std::size_t size, std::uint8_t first = 0) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

}  // namespace krsdk::test
