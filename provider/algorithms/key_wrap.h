#pragma once

#include <optional>

#include "provider/algorithms/block_cipher.h"

namespace krsdk::csp::algorithms {

inline constexpr std::size_t kUkmSize = 8;

/// The KEK diversification of RFC 4357, section 6.5.
SecretBytes diversify_kek(const Sbox& sbox, ByteView kek, ByteView ukm);

/// The size of the MAC that `wrap_key` appends: half a block.
constexpr std::size_t wrap_mac_size(CipherSpec cipher) { return cipher.block_size() / 2; }

/// The secret, of whole blocks, in ECB, and then its MAC. Under GOST 28147-89 this is RFC 4357, section 6.1, with `ukm`
/// as the IV of the MAC; the other ciphers use OMAC and no UKM.
Bytes wrap_key(const BlockCipher& kek, ByteView ukm, ByteView secret);
std::optional<SecretBytes> unwrap_key(const BlockCipher& kek, ByteView ukm, ByteView wrapped);

/// KExp15 and KImp15 (RFC 9189, section 8.2.1). `keys` is the MAC key and then the encryption key, 64 bytes; the IV is
/// half a block. The exported form is one block longer than the secret.
Bytes kexp15(CipherSpec cipher, ByteView keys, ByteView iv, ByteView secret);
std::optional<SecretBytes> kimp15(CipherSpec cipher, ByteView keys, ByteView iv, ByteView exported);

}  // namespace krsdk::csp::algorithms
