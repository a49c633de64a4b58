#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <krsdk/secret_bytes.h>

// Shamir's threshold scheme. The secret is the value at 0 of a polynomial, and share i is its value at i.
//
// With an `order`, all values are little-endian numbers modulo that prime. With an empty one they are strings of one
// length, shared byte by byte over the GF(256) of FIPS 197. Stored shares depend on both choices.

namespace krsdk::csp::algorithms {

struct Share {
  std::uint32_t index = 0;  ///< From 1.
  SecretBytes value;
};

/// Whether a secret of `size` bytes can be split into `count` shares of which any `threshold` rebuild it.
bool can_share(std::size_t size, std::uint32_t count, std::uint32_t threshold, ByteView order);

/// The shares 1 to `count`, for parameters that `can_share` accepts. `coefficients` are the random ones of x, x² and so
/// on: one fewer than the threshold, each as long as the secret.
std::vector<Share> create_shares(ByteView secret, std::span<const SecretBytes> coefficients, std::uint32_t count,
                                 ByteView order);

/// Nothing unless the shares are of one length and have distinct, valid indices. Too few give a wrong secret, which
/// only the caller can tell.
std::optional<SecretBytes> combine_shares(std::span<const Share> shares, ByteView order);

}  // namespace krsdk::csp::algorithms
