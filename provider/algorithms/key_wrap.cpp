#include "provider/algorithms/key_wrap.h"

#include <climits>

#include "platform/base/byte_order.h"
#include "provider/algorithms/mac.h"
#include "provider/algorithms/modes.h"

namespace krsdk::csp::algorithms {
namespace {

Bytes wrap_mac(const BlockCipher& kek, ByteView ukm, ByteView secret) {
  if (kek.spec().algorithm == CipherAlgorithm::Gost28147) {
    return gost28147_mac(*kek.spec().sbox, kek.key(), secret, ukm);
  }
  Bytes mac = omac(kek, secret);
  mac.resize(wrap_mac_size(kek.spec()));
  return mac;
}

struct ExportKeys {
  ExportKeys(CipherSpec cipher, ByteView keys)
      : mac{cipher, keys.first(keys.size() / 2)}, encryption{cipher, keys.subspan(keys.size() / 2)} {}

  Bytes mac_of(ByteView iv, ByteView secret) const {
    Omac running{mac};
    running.update(iv);
    running.update(secret);
    return running.value();
  }

  BlockCipher mac;
  BlockCipher encryption;
};

}  // namespace

SecretBytes diversify_kek(const Sbox& sbox, ByteView kek, ByteView ukm) {
  SecretBytes key{kek};
  for (const std::uint8_t selector : ukm) {
    BlockCipher cipher{{CipherAlgorithm::Gost28147, &sbox}, key.view()};
    // The IV is the sum of the key words that the UKM byte selects, and then the sum of the others.
    SecretBytes iv(kGost28147BlockSize);
    for (std::size_t word = 0; word < CHAR_BIT; ++word) {
      const MutableByteView sum = iv.mutableView().subspan((selector >> word & 1) != 0 ? 0 : sizeof(std::uint32_t));
      storeLittleEndian(sum, loadLittleEndian<std::uint32_t>(sum) +
                                 loadLittleEndian<std::uint32_t>(key.view().subspan(word * sizeof(std::uint32_t))));
    }
    encrypt_message(std::move(cipher), Mode::Cfb, iv.view(), key.mutableView());
  }
  return key;
}

Bytes wrap_key(const BlockCipher& kek, ByteView ukm, ByteView secret) {
  SecretBytes encrypted{secret};
  kek.encrypt(encrypted.mutableView());
  return concat(encrypted.view(), wrap_mac(kek, ukm, secret));
}

std::optional<SecretBytes> unwrap_key(const BlockCipher& kek, ByteView ukm, ByteView wrapped) {
  const std::size_t mac_size = wrap_mac_size(kek.spec());
  if (wrapped.size() <= mac_size || wrapped.size() % kek.block_size() != mac_size) {
    return std::nullopt;
  }
  SecretBytes secret{wrapped.first(wrapped.size() - mac_size)};
  kek.decrypt(secret.mutableView());
  if (!constantTimeEqual(wrap_mac(kek, ukm, secret.view()), wrapped.last(mac_size))) {
    return std::nullopt;
  }
  return secret;
}

Bytes kexp15(CipherSpec cipher, ByteView keys, ByteView iv, ByteView secret) {
  const ExportKeys pair{cipher, keys};
  SecretBytes exported{secret};
  exported.append(pair.mac_of(iv, secret));
  encrypt_message(pair.encryption, Mode::Ctr, iv, exported.mutableView());
  return toBytes(exported.view());
}

std::optional<SecretBytes> kimp15(CipherSpec cipher, ByteView keys, ByteView iv, ByteView exported) {
  if (exported.size() < cipher.block_size()) {
    return std::nullopt;
  }
  const ExportKeys pair{cipher, keys};
  SecretBytes secret{exported};
  decrypt_message(pair.encryption, Mode::Ctr, iv, secret.mutableView());
  const std::size_t size = exported.size() - cipher.block_size();
  if (!constantTimeEqual(pair.mac_of(iv, secret.view().first(size)), secret.view().subspan(size))) {
    return std::nullopt;
  }
  secret.resize(size);
  return secret;
}

}  // namespace krsdk::csp::algorithms
