#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace krsdk::csp {

/// An element of GF(2^32)[X] / (X^11 + X + x), lowest coefficient first. Bit 31 of a word is its constant term.
using PhiState = std::array<std::uint32_t, 11>;

/// Multiplies `state` by a power of X that `input`, of 1 to 11 words, and the state itself select.
void phi(PhiState& state, std::span<const std::uint32_t> input);

}  // namespace krsdk::csp
