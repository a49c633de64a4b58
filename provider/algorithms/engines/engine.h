#pragma once

#include "provider/algorithms/block_cipher.h"

namespace krsdk::csp::algorithms {

/// The key schedule and the rounds behind a `BlockCipher`, which has checked every size.
class BlockEngine {
 public:
  BlockEngine() = default;
  BlockEngine(const BlockEngine&) = delete;
  BlockEngine& operator=(const BlockEngine&) = delete;
  virtual ~BlockEngine() = default;

  virtual void encrypt(MutableByteView blocks) const = 0;
  virtual void decrypt(MutableByteView blocks) const = 0;
};

std::unique_ptr<BlockEngine> make_gost28147(const Sbox& sbox, ByteView key);
std::unique_ptr<BlockEngine> make_magma(ByteView key);
std::unique_ptr<BlockEngine> make_kuznyechik(ByteView key);
std::unique_ptr<BlockEngine> make_foreign_engine(CipherAlgorithm algorithm, ByteView key);

/// The 16 rounds that the MAC of GOST 28147-89 applies to each block.
void gost28147_mac_rounds(const Sbox& sbox, ByteView key, MutableByteView block);

}  // namespace krsdk::csp::algorithms
