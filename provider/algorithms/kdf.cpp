#include "provider/algorithms/kdf.h"

#include <algorithm>
#include <climits>

#include "platform/base/byte_order.h"
#include "provider/algorithms/block_cipher.h"

namespace krsdk::csp::algorithms {
namespace {

/// The first `size` bytes of `block(1)`, `block(2)` and so on.
template <typename MakeBlock>
SecretBytes join_blocks(std::size_t size, MakeBlock block) {
  SecretBytes output;
  for (std::uint32_t index = 1; output.size() < size; ++index) {
    output.append(block(index).view());
  }
  output.resize(size);
  return output;
}

}  // namespace

// libgcrypt has this loop too, but refuses an empty salt.
SecretBytes pbkdf2(DigestAlgorithm algorithm, ByteView password, ByteView salt, std::uint32_t iterations,
                   std::size_t size) {
  Digest prf{algorithm, password};
  return join_blocks(size, [&](std::uint32_t index) {
    prf.update(salt);
    prf.update(bigEndianBytes(index));
    SecretBytes link = prf.finish();
    SecretBytes sum = link;
    for (std::uint32_t done = 1; done < iterations; ++done) {
      prf.update(link.view());
      link = prf.finish();
      xor_into(sum.mutableView(), link.view());
    }
    return sum;
  });
}

SecretBytes kdf_256(ByteView key, ByteView label, ByteView seed) {
  return kdf_tree_block(key, {.label = label, .seed = seed}, 1);
}

SecretBytes kdf_tree_block(ByteView key, const KdfTree& tree, std::uint32_t index) {
  constexpr std::array<std::uint8_t, 1> kSeparator{};
  const auto counter = bigEndianBytes(index);
  const auto length = bigEndianBytes(tree.output_bits);
  const auto* significant = std::find_if(length.begin(), length.end(), [](std::uint8_t byte) { return byte != 0; });
  return hmac(tree.digest, key,
              {ByteView{counter}.last(std::min(tree.counter_size, counter.size())), tree.label, kSeparator, tree.seed,
               ByteView{significant, length.end()}});
}

SecretBytes kdf_tree(ByteView key, const KdfTree& tree) {
  return join_blocks(tree.output_bits / CHAR_BIT,
                     [&](std::uint32_t index) { return kdf_tree_block(key, tree, index); });
}

SecretBytes prf_keymat(Digest hmac, ByteView seed, std::size_t size) {
  SecretBytes block;
  return join_blocks(size, [&](std::uint32_t /*index*/) {
    hmac.update(block.view());
    hmac.update(seed);
    return block = hmac.finish();
  });
}

SecretBytes x963_kdf(DigestAlgorithm algorithm, ByteView secret, ByteView shared_info, std::size_t size) {
  return join_blocks(size, [&](std::uint32_t index) {
    return digest(algorithm, {secret, bigEndianBytes(index), shared_info});
  });
}

}  // namespace krsdk::csp::algorithms
