#include "provider/keys/material/mask_arithmetic.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "provider/algorithms/modular.h"

namespace krsdk::csp {
namespace {

using Word = std::uint32_t;
using DoubleWord = std::uint64_t;
constexpr int kWordBits = std::numeric_limits<Word>::digits;

/// Calls `combine` on each unit of the operands in turn, lowest first, and keeps the low bits of its results. Bytes are
/// widened to words, which is harmless because no result bit may depend on a higher operand bit.
template <typename Combine, typename... Operands>
SecretBytes map_units(MaskKind kind, Combine combine, ByteView first, Operands... others) {
  const std::size_t unit_size = kind == MaskKind::ADD8 ? 1 : sizeof(Word);
  SecretBytes result{first.size()};
  for (std::size_t at = 0; at < first.size(); at += unit_size) {
    const std::size_t size = std::min(unit_size, first.size() - at);
    const auto load = [&](ByteView operand) {
      Word unit = 0;
      std::memcpy(&unit, operand.subspan(at, size).data(), size);
      return unit;
    };
    const auto unit = static_cast<Word>(combine(load(first), load(others)...));
    std::memcpy(result.data() + at, &unit, size);
  }
  return result;
}

SecretBytes with_extra_word(ByteView number) {
  SecretBytes wider{number};
  wider.resize(number.size() + sizeof(Word));
  return wider;
}

// The two conversions of L. Goubin, "A Sound Method for Switching between Boolean and Arithmetic Masking" (CHES 2001).

Word goubin_to_boolean(Word value, Word mask, Word new_mask, Word helper, int unit_bits) {
  const Word a = value - 2 * mask;
  Word t = 2 * helper;
  const Word x = a ^ t;
  const Word omega = helper ^ (mask & x) ^ (a & t);
  for (int round = 1; round < unit_bits; ++round) {
    const Word gamma = (t & mask) ^ omega;
    t = 2 * (gamma ^ (t & a));
  }
  return mask ^ new_mask ^ t ^ x;
}

Word goubin_to_additive(Word value, Word mask, Word new_mask, Word helper) {
  const Word blinded = mask ^ helper;
  return new_mask + (value ^ (helper + (helper ^ value)) ^ (blinded + (blinded ^ value))) - mask;
}

}  // namespace

SecretBytes apply_mask(MaskKind kind, ByteView operand, ByteView mask, ByteView order) {
  if (kind == MaskKind::MULGFQ) {
    return algorithms::multiply_mod(operand, mask, order);
  }
  return kind == MaskKind::ADD2 ? map_units(kind, std::bit_xor{}, operand, mask)
                                : map_units(kind, std::plus{}, operand, mask);
}

Expected<SecretBytes> remove_mask(MaskKind kind, ByteView operand, ByteView mask, ByteView order) {
  if (kind == MaskKind::MULGFQ) {
    const auto inverse = algorithms::invert_mod(mask, order);
    if (!inverse) {
      return NTE_BAD_KEY;
    }
    return algorithms::multiply_mod(operand, inverse->view(), order);
  }
  return kind == MaskKind::ADD2 ? map_units(kind, std::bit_xor{}, operand, mask)
                                : map_units(kind, std::minus{}, operand, mask);
}

CRYPT_KEY_MATERIAL additive_to_boolean(const CRYPT_KEY_MATERIAL& material, FreshMask fresh) {
  const int unit_bits = material.kind() == MaskKind::ADD8 ? std::numeric_limits<std::uint8_t>::digits : kWordBits;
  const auto convert = [&](Word value, Word mask, Word new_mask, Word helper) {
    return goubin_to_boolean(value, mask, new_mask, helper, unit_bits);
  };
  SecretBytes value =
      map_units(material.kind(), convert, material.value(), material.mask(), fresh.mask.view(), fresh.helper.view());
  return {MaskKind::ADD2, std::move(value), std::move(fresh.mask)};
}

CRYPT_KEY_MATERIAL boolean_to_additive(const CRYPT_KEY_MATERIAL& material, MaskKind target, FreshMask fresh) {
  SecretBytes value =
      map_units(target, goubin_to_additive, material.value(), material.mask(), fresh.mask.view(), fresh.helper.view());
  return {target, std::move(value), std::move(fresh.mask)};
}

CRYPT_KEY_MATERIAL words_to_multiplicative(const CRYPT_KEY_MATERIAL& material, ByteView order, FreshMask fresh) {
  // K + r as one number. The old mask comes off each word on its own, so a word that wraps borrows from nobody.
  DoubleWord carry = 0;
  const auto add_helper = [&](Word value, Word mask, Word helper) {
    const DoubleWord wrap = DoubleWord{value < mask} << kWordBits;
    const DoubleWord sum = carry + helper + wrap + value - mask;
    carry = sum >> kWordBits;
    return sum;
  };
  const SecretBytes blinded =
      map_units(MaskKind::ADD32, add_helper, with_extra_word(material.value()).view(),
                with_extra_word(material.mask()).view(), with_extra_word(fresh.helper.view()).view());

  SecretBytes value =
      algorithms::subtract_mod(algorithms::multiply_mod(blinded.view(), fresh.mask.view(), order).view(),
                               algorithms::multiply_mod(fresh.helper.view(), fresh.mask.view(), order).view(), order);
  return {MaskKind::MULGFQ, std::move(value), std::move(fresh.mask), order};
}

Expected<CRYPT_KEY_MATERIAL> multiplicative_to_words(const CRYPT_KEY_MATERIAL& material, FreshMask fresh) {
  const ByteView order = material.order();
  const SecretBytes masked_helper = algorithms::multiply_mod(fresh.helper.view(), material.mask(), order);
  const SecretBytes masked_sum = algorithms::add_mod(material.value(), masked_helper.view(), order);
  ASSIGN_OR_RETURN(const SecretBytes blinded, remove_mask(MaskKind::MULGFQ, masked_sum.view(), material.mask(), order));

  // K is (K + r mod q) - r, plus q if that is negative. Carries run through K alone, never through the new mask.
  const Word order_selector = Word{0} - Word{algorithms::is_less(blinded.view(), fresh.helper.view())};
  std::int64_t carry = 0;
  const auto swap_blinding = [&](Word sum, Word helper, Word order_word, Word new_mask) {
    const std::int64_t minuend = carry + sum + (order_word & order_selector);
    carry = std::int64_t{minuend > std::int64_t{helper} + std::numeric_limits<Word>::max()} - (minuend < helper);
    return minuend + new_mask - helper;
  };
  SecretBytes value =
      map_units(MaskKind::ADD32, swap_blinding, blinded.view(), fresh.helper.view(), order, fresh.mask.view());
  return CRYPT_KEY_MATERIAL{MaskKind::ADD32, std::move(value), std::move(fresh.mask)};
}

}  // namespace krsdk::csp
