#pragma once

#include <cstddef>
#include <cstdint>

#include <krsdk/csp/module.h>

// The functions of a random source: a module whose section lies under "\CONFIG\Random\". The provider uses the first
// suitable source in the order of their "Level" values.

namespace krsdk::csp {

enum RandomFunctionCode : std::uint32_t {
  RNDM_FUN_TYPE = 256,     ///< `std::uint64_t`, out: `SourceTrait` bits.
  RNDM_FUN_RANDOM = 8448,  ///< `RandomRequest`
};

enum class SourceTrait : std::uint64_t {
  NeedsNoUser = 0x01,  ///< A silent context may use it.
  Physical = 0x04,     ///< Fit for making keys.
  Hardware = 0x08,     ///< Fit to be the first of two sources, where a context's level calls for two.
  SecondInput = 0x10,  ///< Serves only as the second of them.
};

struct RandomRequest {
  std::size_t length;
  std::uint8_t* buffer;
};

}  // namespace krsdk::csp
