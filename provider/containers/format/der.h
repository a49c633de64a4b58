#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <krsdk/secret_bytes.h>

#include "provider/support/status.h"

// The codecs of the structures in header_schema.h, key_schema.h and token_schema.h, and of `AlgorithmIdentifier`,
// `Extensions`, `ObjectIdentifier`, `Bytes` (an OCTET STRING) and `std::uint32_t` (an INTEGER).

namespace krsdk::csp {

/// Dotted text.
using ObjectIdentifier = std::string;

/// The size of a `Gost28147_89_MAC` as it is written.
inline constexpr std::size_t kShortMacSize = 4;

/// Nothing if a field breaks its size constraint or an identifier is not dotted text.
template <typename T>
std::optional<SecretBytes> der_encode_secret(const T& value);

template <typename T>
std::optional<Bytes> der_encode(const T& value) {
  const auto encoding = der_encode_secret(value);
  return encoding ? std::optional{toBytes(encoding->view())} : std::nullopt;
}

/// For a value that is about to be written to a container: `NTE_BAD_KEY_STATE` if it cannot be encoded.
template <typename T>
Expected<Bytes> encode_for_container(const T& value) {
  auto encoding = der_encode(value);
  return encoding ? Expected<Bytes>{*std::move(encoding)} : NTE_BAD_KEY_STATE;
}

/// Decodes the value at the start of `input`; container files never shrink, so what follows it is ignored. Accepts BER,
/// and either form of a context tag.
template <typename T>
std::optional<T> der_decode(ByteView input);

}  // namespace krsdk::csp
