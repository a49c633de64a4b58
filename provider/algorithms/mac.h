#pragma once

#include <cstdint>

#include "provider/algorithms/block_cipher.h"

namespace krsdk::csp::algorithms {

inline constexpr std::size_t kGost28147MacSize = 4;

enum class KeyMeshing { Off, On };

/// The running MAC of GOST 28147-89 (RFC 5830, section 8). A copy continues the same message on its own.
class Gost28147Mac {
 public:
  /// The IV is one block, or empty for zeros.
  Gost28147Mac(const Sbox& sbox, ByteView key, ByteView iv = {}, KeyMeshing meshing = KeyMeshing::Off);

  void update(ByteView data);
  /// The MAC of the message so far: the leading `size` bytes, at most 8, of the last state.
  Bytes value(std::size_t size = kGost28147MacSize) const;

 private:
  void finish_block();

  BlockCipher cipher_;
  KeyMeshing meshing_;
  SecretBytes state_;
  std::uint64_t size_ = 0;
};

/// The running MAC of GOST R 34.13-2015, which over AES is CMAC. A copy continues the same message on its own.
class Omac {
 public:
  explicit Omac(BlockCipher cipher);

  void update(ByteView data);
  /// The MAC of the message so far, one block long. A shorter MAC is its leading bytes.
  Bytes value() const;

 private:
  BlockCipher cipher_;
  SecretBytes state_;
  std::size_t filled_ = 0;
};

Bytes gost28147_mac(const Sbox& sbox, ByteView key, ByteView data, ByteView iv = {});
Bytes omac(BlockCipher cipher, ByteView data);

}  // namespace krsdk::csp::algorithms
