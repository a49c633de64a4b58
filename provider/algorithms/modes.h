#pragma once

#include <cstdint>

#include "provider/algorithms/block_cipher.h"

namespace krsdk::csp::algorithms {

/// GOST 28147-89 changes its key every 1024 bytes (RFC 4357, section 2.3.2).
inline constexpr std::size_t kGost28147SectionBlocks = 128;

/// The top bit of an MGM nonce, which keeps the counters of its encryption and of its tag apart.
inline constexpr std::uint8_t kMgmDomainBit = 0x80;

enum class Mode {
  Ecb,
  Cbc,
  MeshedCbc,  ///< CBC whose chaining value is encrypted under each new section key.
  Cfb,
  Ofb,
  Gamma,       ///< The counter mode of GOST 28147-89 (RFC 5830, section 6).
  Ctr,         ///< GOST R 34.13-2015; with sections it is CTR-ACPKM.
  MgmCounter,  ///< The encrypting half of MGM (RFC 9058).
};

/// Whether the mode takes whole blocks only. The others take any length in any split.
constexpr bool needs_whole_blocks(Mode mode) {
  return mode == Mode::Ecb || mode == Mode::Cbc || mode == Mode::MeshedCbc;
}

/// A message in progress. It is plain data apart from the key, so that it can be copied and exported, and the key can
/// be kept masked between two calls.
struct ModeState {
  Mode mode = Mode::Ecb;
  /// After how many blocks the key is meshed; 0 for never.
  std::uint64_t section_blocks = 0;
  /// How many bytes of each cipher output a stream mode uses.
  std::size_t segment_size = 0;
  /// The chaining value or the counter.
  SecretBytes chain;
  /// In CFB, the ciphertext of the unfinished segment.
  Block feedback{};
  /// The bytes processed so far.
  std::uint64_t position = 0;
};

/// The IV is ignored by ECB; whole blocks for CBC and OFB and at least one for CFB (the register of GOST R 34.13-2015
/// may be wider than a block); one block for Gamma and MGM; for CTR the start of the counter, which zeros complete.
ModeState start_message(const BlockCipher& cipher, Mode mode, ByteView iv, std::uint64_t section_blocks = 0);

/// Continues the message in place. `cipher` is left with the key of the section reached.
void encrypt(BlockCipher& cipher, ModeState& state, MutableByteView data);
void decrypt(BlockCipher& cipher, ModeState& state, MutableByteView data);

/// A whole message in place.
void encrypt_message(BlockCipher cipher, Mode mode, ByteView iv, MutableByteView data,
                     std::uint64_t section_blocks = 0);
void decrypt_message(BlockCipher cipher, Mode mode, ByteView iv, MutableByteView data,
                     std::uint64_t section_blocks = 0);

/// Moves the counter of `Mode::Gamma` on by so many blocks.
void advance_gamma(MutableByteView counter, std::uint64_t steps);

/// Adds 1 to a big-endian counter, which wraps.
void increment(MutableByteView counter);

}  // namespace krsdk::csp::algorithms
