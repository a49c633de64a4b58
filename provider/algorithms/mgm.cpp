#include "provider/algorithms/mgm.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/base/byte_order.h"

namespace krsdk::csp::algorithms {
namespace {

/// Adds `factor` times `block` to `sum`, without a branch on either. `factor` is used up.
void add_product(MutableByteView sum, MutableByteView factor, ByteView block) {
  using Word = std::uint64_t;
  for (auto byte = block.rbegin(); byte != block.rend(); ++byte) {
    for (int bit = 0; bit < CHAR_BIT; ++bit) {
      const Word mask = Word{0} - (*byte >> bit & 1U);
      for (std::size_t at = 0; at < sum.size(); at += sizeof(Word)) {
        const Word term = loadLittleEndian<Word>(factor.subspan(at)) & mask;
        storeLittleEndian(sum.subspan(at), loadLittleEndian<Word>(sum.subspan(at)) ^ term);
      }
      double_block(factor);
    }
  }
}

}  // namespace

Mgm::Mgm(const BlockCipher& cipher, ByteView nonce)
    : stream_{start_message(cipher, Mode::MgmCounter, nonce)}, hash_counter_{nonce}, sum_(cipher.block_size()) {
  *hash_counter_.data() |= kMgmDomainBit;
  cipher.encrypt(hash_counter_.mutableView());
}

void Mgm::add_associated_data(const BlockCipher& cipher, ByteView data) {
  associated_size_ += data.size();
  absorb(cipher, data);
}

void Mgm::encrypt(BlockCipher& cipher, MutableByteView data) {
  begin_text(cipher);
  algorithms::encrypt(cipher, stream_, data);
  absorb(cipher, data);
}

void Mgm::decrypt(BlockCipher& cipher, MutableByteView data) {
  begin_text(cipher);
  absorb(cipher, data);
  algorithms::decrypt(cipher, stream_, data);
}

Bytes Mgm::tag(const BlockCipher& cipher) const {
  Mgm closing = *this;
  closing.absorb_pending(cipher);
  for (const std::uint64_t size : {associated_size_, stream_.position}) {
    closing.absorb(cipher, ByteView{bigEndianBytes(size * CHAR_BIT)}.last(cipher.block_size() / 2));
  }
  cipher.encrypt(closing.sum_.mutableView());
  return toBytes(closing.sum_.view());
}

void Mgm::begin_text(const BlockCipher& cipher) {
  if (!std::exchange(text_has_begun_, true)) {
    absorb_pending(cipher);
  }
}

void Mgm::absorb(const BlockCipher& cipher, ByteView data) {
  while (!data.empty()) {
    const std::size_t taken = std::min(data.size(), cipher.block_size() - pending_.size());
    append(pending_, data.first(taken));
    data = data.subspan(taken);
    if (pending_.size() == cipher.block_size()) {
      absorb_pending(cipher);
    }
  }
}

void Mgm::absorb_pending(const BlockCipher& cipher) {
  if (pending_.empty()) {
    return;
  }
  pending_.resize(cipher.block_size());
  SecretBytes factor = hash_counter_;
  cipher.encrypt(factor.mutableView());
  add_product(sum_.mutableView(), factor.mutableView(), pending_);
  increment(hash_counter_.mutableView().first(cipher.block_size() / 2));
  pending_.clear();
}

}  // namespace krsdk::csp::algorithms
