#pragma once

#include <cstdint>

#include "provider/algorithms/modes.h"

namespace krsdk::csp::algorithms {

/// One message in the Multilinear Galois Mode (RFC 9058). It holds no key: every call is given the same cipher.
class Mgm {
 public:
  /// The nonce is one block, whose top bit is ignored.
  Mgm(const BlockCipher& cipher, ByteView nonce);

  /// Only before the text.
  void add_associated_data(const BlockCipher& cipher, ByteView data);
  void encrypt(BlockCipher& cipher, MutableByteView data);
  void decrypt(BlockCipher& cipher, MutableByteView data);
  /// One block, over everything so far.
  Bytes tag(const BlockCipher& cipher) const;

  bool text_has_begun() const { return text_has_begun_; }
  /// The mode gives no tag for a message with neither associated data nor text.
  bool empty() const { return associated_size_ == 0 && stream_.position == 0; }
  const ModeState& stream() const { return stream_; }

 private:
  void begin_text(const BlockCipher& cipher);
  void absorb(const BlockCipher& cipher, ByteView data);
  void absorb_pending(const BlockCipher& cipher);

  ModeState stream_;
  SecretBytes hash_counter_;
  SecretBytes sum_;
  Bytes pending_;
  std::uint64_t associated_size_ = 0;
  bool text_has_begun_ = false;
};

}  // namespace krsdk::csp::algorithms
