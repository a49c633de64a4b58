#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include <krsdk/secret_bytes.h>

namespace krsdk::csp::algorithms {

inline constexpr std::size_t kGostKeySize = 32;
inline constexpr std::size_t kGost28147BlockSize = 8;
inline constexpr std::size_t kMaxBlockSize = 16;

/// Room for one block of any cipher.
using Block = std::array<std::uint8_t, kMaxBlockSize>;

/// A substitution table of GOST 28147-89.
struct Sbox;
/// The table that a dotted OID names, or null. It lives as long as the process.
const Sbox* find_sbox(std::string_view oid);

enum class CipherAlgorithm { Gost28147, Magma, Kuznyechik, Aes, Des, TripleDes, Rc2 };

/// A block cipher without its key: `{CipherAlgorithm::Kuznyechik}`, `{CipherAlgorithm::Gost28147, sbox}`.
struct CipherSpec {
  CipherAlgorithm algorithm = CipherAlgorithm::Gost28147;
  const Sbox* sbox = nullptr;  ///< Required by GOST 28147-89, ignored by the others.

  constexpr std::size_t block_size() const {
    const bool wide = algorithm == CipherAlgorithm::Kuznyechik || algorithm == CipherAlgorithm::Aes;
    return wide ? kMaxBlockSize : kGost28147BlockSize;
  }
};

class BlockEngine;

/// A keyed block cipher, for one thread at a time. It wipes its key and its schedule when it goes.
class BlockCipher {
 public:
  /// The GOST ciphers take 32 bytes, AES 16, 24 or 32, DES 8, triple DES 16 or 24, and RC2 5 to 16.
  BlockCipher(CipherSpec spec, ByteView key);
  BlockCipher(const BlockCipher& other) : BlockCipher{other.spec_, other.key()} {}
  BlockCipher& operator=(const BlockCipher& other) { return *this = BlockCipher{other}; }
  BlockCipher(BlockCipher&& other) noexcept;
  BlockCipher& operator=(BlockCipher&& other) noexcept;
  ~BlockCipher();

  CipherSpec spec() const { return spec_; }
  std::size_t block_size() const { return spec_.block_size(); }
  ByteView key() const { return key_.view(); }

  /// Transforms whole blocks in place, each on its own (ECB).
  void encrypt(MutableByteView blocks) const;
  void decrypt(MutableByteView blocks) const;

  /// Moves on to the key of the next section: by RFC 4357, section 2.3.2, for GOST 28147-89, and by ACPKM (RFC 8645)
  /// for the others.
  void mesh_key();

 private:
  CipherSpec spec_;
  SecretBytes key_;
  std::unique_ptr<BlockEngine> engine_;
};

/// Adds `mask` to `data` modulo 2. `mask` is at least as long.
void xor_into(MutableByteView data, ByteView mask);

/// Multiplies a big-endian block by x in GF(2^64) or GF(2^128), the fields of OMAC and MGM.
void double_block(MutableByteView block);

}  // namespace krsdk::csp::algorithms
