#pragma once

#include <cstdint>
#include <optional>

#include <krsdk/bytes.h>

namespace krsdk::csp::algorithms {

/// The values are those of the CryptoAPI.
enum class Padding : std::uint32_t {
  Pkcs5 = 1,
  Random = 2,  ///< Only completes a partial block, and is never stripped.
  Zero = 3,    ///< Likewise.
  Iso10126 = 4,
  AnsiX923 = 5,
  Tls = 6,
  Iso7816 = 7,
};

constexpr bool is_known(Padding padding) { return padding >= Padding::Pkcs5 && padding <= Padding::Iso7816; }
constexpr bool has_random_bytes(Padding padding) { return padding == Padding::Random || padding == Padding::Iso10126; }

std::size_t padded_size(Padding padding, std::size_t size, std::size_t block_size);

/// Writes the bytes that follow the data. Where the padding has random bytes, it keeps those that `tail` holds.
void write_padding(Padding padding, MutableByteView tail);

/// The size of the data in `padded`, or nothing if the padding is wrong. Every byte of it is compared.
std::optional<std::size_t> unpadded_size(Padding padding, ByteView padded, std::size_t block_size);

}  // namespace krsdk::csp::algorithms
