#include "provider/algorithms/modular.h"

#include <algorithm>

#include "provider/algorithms/openssl.h"

namespace krsdk::csp::algorithms {
namespace {

using Operation = int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*);

SecretBytes apply(Operation operation, ByteView a, ByteView b, ByteView q) {
  const InLibcrypto in_libcrypto;
  const Number result = make_number();
  require(operation(result.get(), make_number(a).get(), make_number(b).get(), make_number(q).get(),
                    make_number_context().get()) == 1);
  return little_endian(*result, q.size());
}

}  // namespace

SecretBytes reduce_mod(ByteView a, ByteView q) { return add_mod(a, {}, q); }
SecretBytes add_mod(ByteView a, ByteView b, ByteView q) { return apply(BN_mod_add, a, b, q); }
SecretBytes subtract_mod(ByteView a, ByteView b, ByteView q) { return apply(BN_mod_sub, a, b, q); }
SecretBytes multiply_mod(ByteView a, ByteView b, ByteView q) { return apply(BN_mod_mul, a, b, q); }

std::optional<SecretBytes> invert_mod(ByteView a, ByteView q) {
  const InLibcrypto in_libcrypto;
  const Number inverse = make_number();
  const QuietErrors quiet;
  if (BN_mod_inverse(inverse.get(), make_number(a).get(), make_number(q).get(), make_number_context().get()) ==
      nullptr) {
    return std::nullopt;
  }
  return little_endian(*inverse, q.size());
}

bool is_zero(ByteView a) {
  unsigned bits = 0;
  for (const std::uint8_t byte : a) {
    bits |= byte;
  }
  return bits == 0;
}

bool is_less(ByteView a, ByteView b) {
  const auto byte = [](ByteView number, std::size_t i) { return i < number.size() ? number[i] : 0U; };
  unsigned borrow = 0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    borrow = (byte(a, i) - byte(b, i) - borrow) >> 8 & 1;
  }
  return borrow != 0;
}

std::size_t bit_length(ByteView a) {
  const InLibcrypto in_libcrypto;
  return static_cast<std::size_t>(BN_num_bits(make_number(a).get()));
}

}  // namespace krsdk::csp::algorithms
