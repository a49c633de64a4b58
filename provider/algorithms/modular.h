#pragma once

#include <optional>

#include <krsdk/secret_bytes.h>

// Arithmetic modulo a prime group order `q`. Numbers are little-endian, of any length, and need not be reduced; results
// are below `q` and as long as `q`.

namespace krsdk::csp::algorithms {

SecretBytes reduce_mod(ByteView a, ByteView q);
SecretBytes add_mod(ByteView a, ByteView b, ByteView q);
SecretBytes subtract_mod(ByteView a, ByteView b, ByteView q);
SecretBytes multiply_mod(ByteView a, ByteView b, ByteView q);
/// Nothing for a multiple of `q`.
std::optional<SecretBytes> invert_mod(ByteView a, ByteView q);

/// These two take a time that depends on the sizes alone.
bool is_zero(ByteView a);
bool is_less(ByteView a, ByteView b);

/// The position of the highest set bit, counted from 1.
std::size_t bit_length(ByteView a);

}  // namespace krsdk::csp::algorithms
