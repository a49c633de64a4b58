#include "provider/algorithms/block_cipher.h"

#include <numeric>
#include <stdexcept>

#include "platform/base/byte_order.h"
#include "provider/algorithms/engines/engine.h"

namespace krsdk::csp::algorithms {
namespace {

// RFC 4357, section 2.3.2.
constexpr std::array<std::uint8_t, kGostKeySize> kMeshingConstant{
    0x69, 0x00, 0x72, 0x22, 0x64, 0xC9, 0x04, 0x23, 0x8D, 0x3A, 0xDB, 0x96, 0x46, 0xE9, 0x2A, 0xC4,
    0x18, 0xFE, 0xAC, 0x94, 0x00, 0xED, 0x07, 0x12, 0xC0, 0x86, 0xDC, 0xC2, 0xEF, 0x4C, 0xA9, 0x2B};

// RFC 8645, section 5.2.1: the constant counts up from this byte.
constexpr std::uint8_t kFirstAcpkmByte = 0x80;

bool takes_key_size(CipherAlgorithm algorithm, std::size_t size) {
  switch (algorithm) {
    case CipherAlgorithm::Aes:
      return size == 16 || size == 24 || size == 32;
    case CipherAlgorithm::Des:
      return size == 8;
    case CipherAlgorithm::TripleDes:
      return size == 16 || size == 24;
    case CipherAlgorithm::Rc2:
      return size >= 5 && size <= 16;
    default:
      return size == kGostKeySize;
  }
}

std::unique_ptr<BlockEngine> make_engine(CipherSpec spec, ByteView key) {
  if (!takes_key_size(spec.algorithm, key.size())) {
    throw std::invalid_argument{"The cipher takes no key of this size"};
  }
  switch (spec.algorithm) {
    case CipherAlgorithm::Gost28147:
      if (spec.sbox == nullptr) {
        throw std::invalid_argument{"GOST 28147-89 needs an S-box"};
      }
      return make_gost28147(*spec.sbox, key);
    case CipherAlgorithm::Magma:
      return make_magma(key);
    case CipherAlgorithm::Kuznyechik:
      return make_kuznyechik(key);
    default:
      return make_foreign_engine(spec.algorithm, key);
  }
}

MutableByteView whole_blocks(MutableByteView data, std::size_t block_size) {
  if ((data.size() & (block_size - 1)) != 0) {
    throw std::invalid_argument{"The data is not whole blocks"};
  }
  return data;
}

}  // namespace

BlockCipher::BlockCipher(CipherSpec spec, ByteView key) : spec_{spec}, key_{key}, engine_{make_engine(spec, key)} {}
BlockCipher::BlockCipher(BlockCipher&& other) noexcept = default;
BlockCipher& BlockCipher::operator=(BlockCipher&& other) noexcept = default;
BlockCipher::~BlockCipher() = default;

void BlockCipher::encrypt(MutableByteView blocks) const { engine_->encrypt(whole_blocks(blocks, block_size())); }
void BlockCipher::decrypt(MutableByteView blocks) const { engine_->decrypt(whole_blocks(blocks, block_size())); }

void BlockCipher::mesh_key() {
  SecretBytes next{kMeshingConstant};
  if (spec_.algorithm == CipherAlgorithm::Gost28147) {
    decrypt(next.mutableView());
  } else {
    std::iota(next.data(), next.data() + next.size(), kFirstAcpkmByte);
    encrypt(next.mutableView());
  }
  *this = BlockCipher{spec_, next.view().first(key_.size())};
}

void xor_into(MutableByteView data, ByteView mask) {
  using Word = std::uint64_t;
  std::size_t i = 0;
  for (; i + sizeof(Word) <= data.size(); i += sizeof(Word)) {
    storeLittleEndian(data.subspan(i),
                      loadLittleEndian<Word>(data.subspan(i)) ^ loadLittleEndian<Word>(mask.subspan(i)));
  }
  for (; i < data.size(); ++i) {
    data[i] ^= mask[i];
  }
}

void double_block(MutableByteView block) {
  const bool wide = block.size() == kMaxBlockSize;
  const std::uint64_t polynomial = wide ? 0x87 : 0x1B;
  const MutableByteView low_half = block.last(sizeof(std::uint64_t));
  const auto high = loadBigEndian<std::uint64_t>(block);
  const auto low = loadBigEndian<std::uint64_t>(low_half);
  if (wide) {
    storeBigEndian(block, high << 1 | low >> 63);
  }
  storeBigEndian(low_half, low << 1 ^ (polynomial & (0 - (high >> 63))));
}

}  // namespace krsdk::csp::algorithms
