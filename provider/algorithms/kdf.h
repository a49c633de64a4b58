#pragma once

#include <array>
#include <cstdint>

#include "provider/algorithms/digest.h"

namespace krsdk::csp::algorithms {

/// PBKDF2 (RFC 8018) over the HMAC of `algorithm`. Password and salt may be empty; `iterations` is at least 1.
SecretBytes pbkdf2(DigestAlgorithm algorithm, ByteView password, ByteView salt, std::uint32_t iterations,
                   std::size_t size);

/// The label under which a key-encryption key is derived (RFC 7836, section 4.6).
inline constexpr std::array<std::uint8_t, 4> kKeyWrapLabel{0x26, 0xBD, 0xB8, 0x78};

/// KDF_GOSTR3411_2012_256 (RFC 7836, section 4.5): 32 bytes.
SecretBytes kdf_256(ByteView key, ByteView label, ByteView seed);

/// The public inputs of KDF_TREE (RFC 7836, section 4.4).
struct KdfTree {
  DigestAlgorithm digest = DigestAlgorithm::Streebog256;
  ByteView label;
  ByteView seed;
  std::uint32_t output_bits = 256;  ///< L
  std::size_t counter_size = 1;     ///< R, at most 4.
};

/// K(`index`), counted from 1.
SecretBytes kdf_tree_block(ByteView key, const KdfTree& tree, std::uint32_t index);
/// All `output_bits` of the tree.
SecretBytes kdf_tree(ByteView key, const KdfTree& tree);

/// PRF_IPSEC_KEYMAT of R 50.1.113-2016: each block is the HMAC of the block before it and then `seed`.
SecretBytes prf_keymat(Digest hmac, ByteView seed, std::size_t size);

/// The KDF of ANSI X9.63.
SecretBytes x963_kdf(DigestAlgorithm algorithm, ByteView secret, ByteView shared_info, std::size_t size);

}  // namespace krsdk::csp::algorithms
