// GOST R 34.12-2015 (RFC 7801). The linear layer distributes over XOR, so a round is one table look-up for each byte.

#include <algorithm>
#include <bit>
#include <cstring>

#include "provider/algorithms/engines/engine.h"

namespace krsdk::csp::algorithms {
namespace {

constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kRoundKeys = 10;
constexpr std::size_t kFeistelRounds = 8;  // Between two pairs of round keys.

using Substitution = std::array<std::uint8_t, 256>;

constexpr Substitution kPi{
    0xFC, 0xEE, 0xDD, 0x11, 0xCF, 0x6E, 0x31, 0x16, 0xFB, 0xC4, 0xFA, 0xDA, 0x23, 0xC5, 0x04, 0x4D, 0xE9, 0x77, 0xF0,
    0xDB, 0x93, 0x2E, 0x99, 0xBA, 0x17, 0x36, 0xF1, 0xBB, 0x14, 0xCD, 0x5F, 0xC1, 0xF9, 0x18, 0x65, 0x5A, 0xE2, 0x5C,
    0xEF, 0x21, 0x81, 0x1C, 0x3C, 0x42, 0x8B, 0x01, 0x8E, 0x4F, 0x05, 0x84, 0x02, 0xAE, 0xE3, 0x6A, 0x8F, 0xA0, 0x06,
    0x0B, 0xED, 0x98, 0x7F, 0xD4, 0xD3, 0x1F, 0xEB, 0x34, 0x2C, 0x51, 0xEA, 0xC8, 0x48, 0xAB, 0xF2, 0x2A, 0x68, 0xA2,
    0xFD, 0x3A, 0xCE, 0xCC, 0xB5, 0x70, 0x0E, 0x56, 0x08, 0x0C, 0x76, 0x12, 0xBF, 0x72, 0x13, 0x47, 0x9C, 0xB7, 0x5D,
    0x87, 0x15, 0xA1, 0x96, 0x29, 0x10, 0x7B, 0x9A, 0xC7, 0xF3, 0x91, 0x78, 0x6F, 0x9D, 0x9E, 0xB2, 0xB1, 0x32, 0x75,
    0x19, 0x3D, 0xFF, 0x35, 0x8A, 0x7E, 0x6D, 0x54, 0xC6, 0x80, 0xC3, 0xBD, 0x0D, 0x57, 0xDF, 0xF5, 0x24, 0xA9, 0x3E,
    0xA8, 0x43, 0xC9, 0xD7, 0x79, 0xD6, 0xF6, 0x7C, 0x22, 0xB9, 0x03, 0xE0, 0x0F, 0xEC, 0xDE, 0x7A, 0x94, 0xB0, 0xBC,
    0xDC, 0xE8, 0x28, 0x50, 0x4E, 0x33, 0x0A, 0x4A, 0xA7, 0x97, 0x60, 0x73, 0x1E, 0x00, 0x62, 0x44, 0x1A, 0xB8, 0x38,
    0x82, 0x64, 0x9F, 0x26, 0x41, 0xAD, 0x45, 0x46, 0x92, 0x27, 0x5E, 0x55, 0x2F, 0x8C, 0xA3, 0xA5, 0x7D, 0x69, 0xD5,
    0x95, 0x3B, 0x07, 0x58, 0xB3, 0x40, 0x86, 0xAC, 0x1D, 0xF7, 0x30, 0x37, 0x6B, 0xE4, 0x88, 0xD9, 0xE7, 0x89, 0xE1,
    0x1B, 0x83, 0x49, 0x4C, 0x3F, 0xF8, 0xFE, 0x8D, 0x53, 0xAA, 0x90, 0xCA, 0xD8, 0x85, 0x61, 0x20, 0x71, 0x67, 0xA4,
    0x2D, 0x2B, 0x09, 0x5B, 0xCB, 0x9B, 0x25, 0xD0, 0xBE, 0xE5, 0x6C, 0x52, 0x59, 0xA6, 0x74, 0xD2, 0xE6, 0xF4, 0xB4,
    0xC0, 0xD1, 0x66, 0xAF, 0xC2, 0x39, 0x4B, 0x63, 0xB6};

constexpr Block kLinearCoefficients{0x94, 0x20, 0x85, 0x10, 0xC2, 0xC0, 0x01, 0xFB,
                                    0x01, 0xC0, 0xC2, 0x10, 0x85, 0x20, 0x94, 0x01};

/// A block in one vector register.
using Lanes = std::uint64_t __attribute__((vector_size(kBlockSize)));

Lanes load(const std::uint8_t* bytes) {
  Lanes lanes;
  std::memcpy(&lanes, bytes, kBlockSize);
  return lanes;
}

void store(std::uint8_t* bytes, Lanes lanes) { std::memcpy(bytes, &lanes, kBlockSize); }

/// In GF(2^8) modulo x^8 + x^7 + x^6 + x + 1. Only ever given constants.
std::uint8_t multiply(unsigned a, unsigned b) {
  constexpr unsigned kPolynomial = 0x1C3;
  unsigned product = 0;
  for (; b != 0; b >>= 1) {
    product ^= (b & 1) * a;
    a = a << 1 ^ (a >> 7) * kPolynomial;
  }
  return static_cast<std::uint8_t>(product);
}

std::uint8_t linear_combination(const Block& block) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    sum ^= multiply(block[i], kLinearCoefficients[i]);
  }
  return sum;
}

Block linear(Block block) {
  for (std::size_t step = 0; step < kBlockSize; ++step) {
    block.back() = linear_combination(block);
    std::rotate(block.begin(), block.end() - 1, block.end());
  }
  return block;
}

Block inverse_linear(Block block) {
  for (std::size_t step = 0; step < kBlockSize; ++step) {
    std::rotate(block.begin(), block.begin() + 1, block.end());
    block.back() = linear_combination(block);
  }
  return block;
}

Lanes substitute(const Substitution& substitution, Lanes lanes) {
  auto block = std::bit_cast<Block>(lanes);
  for (std::uint8_t& byte : block) {
    byte = substitution[byte];
  }
  return load(block.data());
}

/// A substitution followed by a linear layer.
class RoundTable {
 public:
  RoundTable(const Substitution& substitution, Block (*layer)(Block)) {
    for (std::size_t position = 0; position < kBlockSize; ++position) {
      Block unit{};
      unit[position] = 1;
      const Block column = layer(unit);
      for (std::size_t byte = 0; byte < substitution.size(); ++byte) {
        Block entry;
        std::transform(column.begin(), column.end(), entry.begin(),
                       [&](std::uint8_t factor) { return multiply(factor, substitution[byte]); });
        entries_[position][byte] = load(entry.data());
      }
    }
  }

  [[gnu::always_inline]] Lanes operator()(Lanes block) const {
    return half(block[0], 0) ^ half(block[1], kBlockSize / 2);
  }

 private:
  [[gnu::always_inline]] Lanes half(std::uint64_t bytes, std::size_t first) const {
    Lanes sum{};
#pragma GCC unroll 8
    for (std::size_t i = 0; i < sizeof(bytes); ++i) {
      sum ^= entries_[first + i][bytes >> (8 * i) & 0xFF];
    }
    return sum;
  }

  Lanes entries_[kBlockSize][256];
};

struct ForwardTables {
  ForwardTables() {
    for (std::size_t i = 0; i < std::size(constants); ++i) {
      Block counter{};
      counter.back() = static_cast<std::uint8_t>(i + 1);
      constants[i] = load(linear(counter).data());
    }
  }

  RoundTable round{kPi, linear};
  Lanes constants[(kRoundKeys / 2 - 1) * kFeistelRounds];
};

constexpr Substitution kInversePi = [] {
  Substitution inverse{};
  for (std::size_t i = 0; i < kPi.size(); ++i) {
    inverse[kPi[i]] = static_cast<std::uint8_t>(i);
  }
  return inverse;
}();

const ForwardTables& forward_tables() {
  static const ForwardTables tables;
  return tables;
}

/// Apart from the others, since only ECB and CBC ever decrypt a block.
const RoundTable& inverse_round() {
  static const RoundTable table{kInversePi, inverse_linear};
  return table;
}

// Made at load, before any thread can fork: the self-tests are the first to use them, and a child forked while another
// thread made them would wait for that thread for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (forward_tables(), inverse_round(), true);

class Kuznyechik final : public BlockEngine {
 public:
  explicit Kuznyechik(ByteView key) {
    const ForwardTables& tables = forward_tables();
    const Lanes* constant = tables.constants;
    keys_[0] = load(key.data());
    keys_[1] = load(key.data() + kBlockSize);
    for (std::size_t pair = 2; pair < kRoundKeys; pair += 2) {
      Lanes& left = keys_[pair] = keys_[pair - 2];
      Lanes& right = keys_[pair + 1] = keys_[pair - 1];
      for (std::size_t round = 0; round < kFeistelRounds; round += 2) {
        right ^= tables.round(left ^ *constant++);
        left ^= tables.round(right ^ *constant++);
      }
    }
  }
  ~Kuznyechik() override { wipe(keys_, sizeof(keys_)); }

  void encrypt(MutableByteView blocks) const override {
    // Each round waits for its look-ups, so several blocks in flight keep the processor busy.
    constexpr std::size_t kInFlight = 4;
    for (; blocks.size() >= kInFlight * kBlockSize; blocks = blocks.subspan(kInFlight * kBlockSize)) {
      encrypt_together<kInFlight>(blocks.data());
    }
    for (; !blocks.empty(); blocks = blocks.subspan(kBlockSize)) {
      encrypt_together<1>(blocks.data());
    }
  }

  void decrypt(MutableByteView blocks) const override {
    // The table undoes a substitution first and a linear layer second, so the round keys go through that layer too.
    const RoundTable& round = inverse_round();
    Lanes keys[kRoundKeys];
    for (std::size_t i = 1; i < kRoundKeys; ++i) {
      keys[i] = round(substitute(kPi, keys_[i]));
    }
    for (; !blocks.empty(); blocks = blocks.subspan(kBlockSize)) {
      Lanes block = substitute(kPi, load(blocks.data()));
      for (std::size_t i = kRoundKeys - 1; i > 0; --i) {
        block = round(block) ^ keys[i];
      }
      store(blocks.data(), substitute(kInversePi, block) ^ keys_[0]);
    }
    wipe(keys, sizeof(keys));
  }

 private:
  template <std::size_t count>
  void encrypt_together(std::uint8_t* bytes) const {
    const RoundTable& round = forward_tables().round;
    Lanes blocks[count];
    for (std::size_t i = 0; i < count; ++i) {
      blocks[i] = load(bytes + i * kBlockSize) ^ keys_[0];
    }
    for (std::size_t key = 1; key < kRoundKeys; ++key) {
#pragma GCC unroll 4
      for (Lanes& block : blocks) {
        block = round(block) ^ keys_[key];
      }
    }
    std::memcpy(bytes, blocks, sizeof(blocks));
  }

  Lanes keys_[kRoundKeys];
};

}  // namespace

std::unique_ptr<BlockEngine> make_kuznyechik(ByteView key) { return std::make_unique<Kuznyechik>(key); }

}  // namespace krsdk::csp::algorithms
