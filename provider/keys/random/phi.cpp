#include "provider/keys/random/phi.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace krsdk::csp {
namespace {

using Element = std::uint32_t;

constexpr Element kOne = 0x80000000;
/// What x^32 reduces to.
constexpr Element kReduction = 0xEA508CBD;
/// An input of this many words has the first bit of its exponent forced as well.
constexpr std::size_t kFullExponentWords = 5;

constexpr Element times_x(Element a) { return a >> 1 ^ ((a & 1) != 0 ? kReduction : 0); }

constexpr Element multiply(Element a, Element b) {
  Element product = 0;
  for (Element term = kOne; term != 0; term >>= 1, b = times_x(b)) {
    product ^= (a & term) != 0 ? b : 0;
  }
  return product;
}

PhiState times_big_x(const PhiState& e) {
  PhiState shifted{times_x(e.back())};
  std::copy(e.begin(), e.end() - 1, shifted.begin() + 1);
  shifted[1] ^= e.back();
  return shifted;
}

PhiState multiply(const PhiState& a, PhiState b) {
  PhiState product{};
  for (const Element coefficient : a) {
    for (std::size_t i = 0; i < product.size(); ++i) {
      product[i] ^= multiply(coefficient, b[i]);
    }
    b = times_big_x(b);
  }
  return product;
}

/// In characteristic 2 the cross terms cancel, which leaves the sum of e[i]^2 * X^(2i).
PhiState square(const PhiState& e) {
  PhiState sum{};
  for (auto coefficient = e.rbegin(); coefficient != e.rend(); ++coefficient) {
    sum = times_big_x(times_big_x(sum));
    sum.front() ^= multiply(*coefficient, *coefficient);
  }
  return sum;
}

}  // namespace

void phi(PhiState& state, std::span<const std::uint32_t> input) {
  if (input.empty() || input.size() > state.size()) {
    throw std::invalid_argument{"phi takes 1 to 11 words"};
  }
  std::vector<Element> exponent(state.end() - std::ssize(input), state.end());
  for (std::size_t i = 0; i < input.size(); ++i) {
    exponent[i] ^= input[i];
  }
  exponent.back() |= kOne;
  if (input.size() == kFullExponentWords) {
    exponent.front() |= 1;
  }

  PhiState power{kOne};
  for (const Element word : exponent) {
    for (Element bit = 1; bit != 0; bit <<= 1) {
      power = square(power);
      if ((word & bit) != 0) {
        power = times_big_x(power);
      }
    }
  }
  state = multiply(state, power);
}

}  // namespace krsdk::csp
