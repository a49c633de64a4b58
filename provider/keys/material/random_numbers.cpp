#include "provider/keys/material/random_numbers.h"

#include <algorithm>

#include "platform/base/byte_order.h"
#include "provider/algorithms/block_cipher.h"
#include "provider/algorithms/modular.h"
#include "provider/keys/random/entropy.h"

namespace krsdk::csp {
namespace {

/// Below this a bound could leave nothing to draw.
constexpr std::size_t kMinBoundBits = 3;

bool equals_word(ByteView number, std::uint32_t word) {
  return number.size() >= sizeof(word) && loadLittleEndian<std::uint32_t>(number) == word &&
         algorithms::is_zero(number.subspan(sizeof(word)));
}

/// Draws again rather than reduce, so that every acceptable number is equally likely.
template <typename Draw>
Expected<SecretBytes> draw_number(std::size_t size, ByteView bound, std::uint32_t excluded, Draw draw) {
  const std::size_t bits = bound.empty() ? 8 * size : algorithms::bit_length(bound);
  if (bits < kMinBoundBits || bits > 8 * size) {
    return ERROR_INVALID_PARAMETER;
  }
  for (;;) {
    ASSIGN_OR_RETURN(SecretBytes number, draw(bytes_for_bits(bits)));
    clear_bits_from(number.mutableView(), bits);
    number.resize(size);
    const bool below_bound = bound.empty() || algorithms::is_less(number.view(), bound);
    if (below_bound && !algorithms::is_zero(number.view()) && !equals_word(number.view(), excluded)) {
      return number;
    }
  }
}

}  // namespace

Expected<SecretBytes> CreateUserKeyData(CSP_CALL_CTX& call, CRYPT_PRSG& generator, std::size_t size, ByteView bound,
                                        std::uint32_t excluded) {
  return draw_number(size, bound, excluded, [&](std::size_t count) { return random_secret(call, generator, count); });
}

Expected<SecretBytes> create_signature_nonce(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView order) {
  return draw_number(order.size(), order, 1, [&](std::size_t count) -> Expected<SecretBytes> {
    ASSIGN_OR_RETURN(SecretBytes number, random_secret(call, generator, count));
    ASSIGN_OR_RETURN(const SecretBytes fresh, system_entropy(count));
    algorithms::xor_into(number.mutableView(), fresh.view());
    return number;
  });
}

}  // namespace krsdk::csp
