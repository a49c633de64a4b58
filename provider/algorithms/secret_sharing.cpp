#include "provider/algorithms/secret_sharing.h"

#include <algorithm>

#include "platform/base/byte_order.h"
#include "provider/algorithms/modular.h"

namespace krsdk::csp::algorithms {
namespace {

constexpr std::uint32_t kMaxByteIndex = 0xFF;

/// The arithmetic of either kind of secret. A scalar is public: an index, or a weight made of indices.
class SharingField {
 public:
  explicit SharingField(ByteView order) : order_{order} {}

  SecretBytes scalar(std::uint32_t index) const {
    SecretBytes number{ByteView{littleEndianBytes(index)}};
    number.resize(is_bytewise() ? 1 : order_.size());
    return number;
  }

  SecretBytes add(const SecretBytes& a, const SecretBytes& b) const {
    return is_bytewise() ? exclusive_or(a, b) : add_mod(a.view(), b.view(), order_);
  }

  SecretBytes subtract(const SecretBytes& a, const SecretBytes& b) const {
    return is_bytewise() ? exclusive_or(a, b) : subtract_mod(a.view(), b.view(), order_);
  }

  SecretBytes scale(SecretBytes value, const SecretBytes& factor) const {
    if (!is_bytewise()) {
      return multiply_mod(value.view(), factor.view(), order_);
    }
    for (std::uint8_t& byte : value.mutableView()) {
      byte = multiply(byte, factor.view().front());
    }
    return value;
  }

  /// Nothing for 0.
  std::optional<SecretBytes> invert(const SecretBytes& number) const {
    if (!is_bytewise()) {
      return invert_mod(number.view(), order_);
    }
    for (std::uint32_t candidate = 1; candidate <= kMaxByteIndex; ++candidate) {
      if (multiply(number.view().front(), static_cast<std::uint8_t>(candidate)) == 1) {
        return scalar(candidate);
      }
    }
    return std::nullopt;
  }

 private:
  bool is_bytewise() const { return order_.empty(); }

  static SecretBytes exclusive_or(SecretBytes a, const SecretBytes& b) {
    std::ranges::transform(a.view(), b.view(), a.data(), std::bit_xor<std::uint8_t>{});
    return a;
  }

  /// Neither branches on its arguments nor looks them up in a table.
  static std::uint8_t multiply(std::uint8_t a, std::uint8_t b) {
    constexpr unsigned kModulus = 0x11B;
    unsigned product = 0;
    unsigned term = a;
    for (unsigned bit = 0; bit < 8; ++bit) {
      product ^= term & (0U - ((b >> bit) & 1U));
      term = (term << 1) ^ (kModulus & (0U - (term >> 7)));
    }
    return static_cast<std::uint8_t>(product);
  }

  ByteView order_;
};

/// The Lagrange coefficient of `share` for the value at 0. Nothing if another share has its index.
std::optional<SecretBytes> weight_of(const Share& share, std::span<const Share> shares, const SharingField& field) {
  SecretBytes numerator = field.scalar(1);
  SecretBytes denominator = field.scalar(1);
  for (const Share& other : shares) {
    if (&other != &share) {
      const SecretBytes x = field.scalar(other.index);
      numerator = field.scale(numerator, x);
      denominator = field.scale(denominator, field.subtract(x, field.scalar(share.index)));
    }
  }
  const std::optional<SecretBytes> inverse = field.invert(denominator);
  return inverse ? std::optional{field.scale(numerator, *inverse)} : std::nullopt;
}

}  // namespace

bool can_share(std::size_t size, std::uint32_t count, std::uint32_t threshold, ByteView order) {
  return threshold >= 1 && threshold <= count &&
         (order.empty() ? size > 0 && count <= kMaxByteIndex : size == order.size());
}

std::vector<Share> create_shares(ByteView secret, std::span<const SecretBytes> coefficients, std::uint32_t count,
                                 ByteView order) {
  const SharingField field{order};
  std::vector<Share> shares;
  for (std::uint32_t index = 1; index <= count; ++index) {
    SecretBytes value(secret.size());
    for (auto coefficient = coefficients.rbegin(); coefficient != coefficients.rend(); ++coefficient) {
      value = field.scale(field.add(value, *coefficient), field.scalar(index));
    }
    shares.push_back({index, field.add(value, SecretBytes{secret})});
  }
  return shares;
}

std::optional<SecretBytes> combine_shares(std::span<const Share> shares, ByteView order) {
  if (shares.empty()) {
    return std::nullopt;
  }
  const SharingField field{order};
  SecretBytes secret(shares.front().value.size());
  for (const Share& share : shares) {
    const std::optional<SecretBytes> weight = weight_of(share, shares, field);
    if (!weight || share.value.size() != secret.size() || !can_share(secret.size(), share.index, 1, order)) {
      return std::nullopt;
    }
    secret = field.add(secret, field.scale(share.value, *weight));
  }
  return secret;
}

}  // namespace krsdk::csp::algorithms
