#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <krsdk/bytes.h>

// Standard ASN.1 values as plain data. Object identifiers are dotted text.

namespace krsdk::csp {

inline constexpr std::array<std::uint8_t, 2> kDerNull{0x05, 0x00};

struct AlgorithmIdentifier {
  std::string algorithm;
  Bytes parameters = {};  ///< One DER element; empty if absent.

  bool operator==(const AlgorithmIdentifier&) const = default;
};

/// An X.509 extension (RFC 5280).
struct Extension {
  std::string oid;
  bool critical = false;
  Bytes value = {};

  bool operator==(const Extension&) const = default;
};

using Extensions = std::vector<Extension>;

struct BitString {
  Bytes bytes;
  std::uint8_t unused_bits = 0;  ///< In the last byte.

  std::size_t bit_count() const { return bytes.size() * 8 - unused_bits; }
  bool operator==(const BitString&) const = default;
};

/// A BIT STRING of named bits.
struct NamedBits {
  std::uint32_t word = 0;      ///< Bit 0 of the string is the lowest.
  std::uint8_t min_count = 0;  ///< The string ends with its highest set bit, but is at least this long.

  bool operator==(const NamedBits&) const = default;
};

}  // namespace krsdk::csp
