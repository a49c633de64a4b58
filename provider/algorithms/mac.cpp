#include "provider/algorithms/mac.h"

#include <algorithm>

#include "provider/algorithms/engines/engine.h"
#include "provider/algorithms/modes.h"

namespace krsdk::csp::algorithms {

Gost28147Mac::Gost28147Mac(const Sbox& sbox, ByteView key, ByteView iv, KeyMeshing meshing)
    : cipher_{{CipherAlgorithm::Gost28147, &sbox}, key}, meshing_{meshing}, state_{iv} {
  state_.resize(kGost28147BlockSize);
}

void Gost28147Mac::update(ByteView data) {
  while (!data.empty()) {
    const std::size_t filled = size_ % kGost28147BlockSize;
    const std::size_t taken = std::min(data.size(), kGost28147BlockSize - filled);
    xor_into(state_.mutableView().subspan(filled, taken), data);
    size_ += taken;
    data = data.subspan(taken);
    if (size_ % kGost28147BlockSize == 0) {
      finish_block();
    }
  }
}

Bytes Gost28147Mac::value(std::size_t size) const {
  // The standard defines the MAC of two blocks or more, so zeros complete the last block and a lone first one.
  constexpr Block kZeros{};
  const std::size_t missing =
      size_ < kZeros.size() ? (kZeros.size() - size_) % kZeros.size() : (0 - size_) % kGost28147BlockSize;
  Gost28147Mac closing = *this;
  closing.update(ByteView{kZeros}.first(missing));
  return toBytes(closing.state_.view().first(std::min(size, kGost28147BlockSize)));
}

void Gost28147Mac::finish_block() {
  gost28147_mac_rounds(*cipher_.spec().sbox, cipher_.key(), state_.mutableView());
  if (meshing_ == KeyMeshing::On && size_ % (kGost28147SectionBlocks * kGost28147BlockSize) == 0) {
    cipher_.mesh_key();
  }
}

Omac::Omac(BlockCipher cipher) : cipher_{std::move(cipher)}, state_(cipher_.block_size()) {}

void Omac::update(ByteView data) {
  while (!data.empty()) {
    // A full block waits until it is known not to be the last.
    if (filled_ == state_.size()) {
      cipher_.encrypt(state_.mutableView());
      filled_ = 0;
    }
    const std::size_t taken = std::min(data.size(), state_.size() - filled_);
    xor_into(state_.mutableView().subspan(filled_, taken), data);
    filled_ += taken;
    data = data.subspan(taken);
  }
}

Bytes Omac::value() const {
  constexpr std::uint8_t kPaddingStart = 0x80;
  SecretBytes last(state_.size());
  cipher_.encrypt(last.mutableView());
  double_block(last.mutableView());
  if (filled_ < state_.size()) {
    double_block(last.mutableView());
    last.data()[filled_] ^= kPaddingStart;
  }
  xor_into(last.mutableView(), state_.view());
  cipher_.encrypt(last.mutableView());
  return toBytes(last.view());
}

Bytes gost28147_mac(const Sbox& sbox, ByteView key, ByteView data, ByteView iv) {
  Gost28147Mac mac{sbox, key, iv};
  mac.update(data);
  return mac.value();
}

Bytes omac(BlockCipher cipher, ByteView data) {
  Omac mac{std::move(cipher)};
  mac.update(data);
  return mac.value();
}

}  // namespace krsdk::csp::algorithms
