#pragma once

#include <optional>

#include <krsdk/secret_bytes.h>

// The codecs of every structure in header_schema.h, key_schema.h and token_schema.h, and of `AlgorithmIdentifier`,
// `Extensions` and `std::uint32_t` (an INTEGER).

namespace krsdk::csp {

/// Nothing if a field breaks its size constraint or an identifier is not dotted text.
template <typename T>
std::optional<SecretBytes> der_encode_secret(const T& value);

template <typename T>
std::optional<Bytes> der_encode(const T& value) {
  const auto encoding = der_encode_secret(value);
  return encoding ? std::optional{toBytes(encoding->view())} : std::nullopt;
}

/// Decodes the value at the start of `input`; container files never shrink, so what follows it is ignored. Accepts BER,
/// and either form of a context tag.
template <typename T>
std::optional<T> der_decode(ByteView input);

}  // namespace krsdk::csp
