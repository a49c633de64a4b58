#include "platform/crypto/ecies.h"

#include <array>

#include "platform/base/byte_order.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/libcrypto.h"
#include "platform/crypto/sha256.h"

namespace krsdk::platform {
namespace {

constexpr std::size_t kKeySize = 16;

/// Every message has a key of its own, so the nonce can be fixed.
constexpr std::array<std::uint8_t, kAesBlockSize> kNonce{};

/// The X9.63 KDF with the ephemeral point as shared information. Its first block is longer than the key.
SecretBytes deriveKey(const SecretBytes& sharedSecret, ByteView ephemeralPoint) {
  constexpr std::uint32_t kFirstBlock = 1;
  Sha256 hash;
  hash.update(sharedSecret.view());
  hash.update(bigEndianBytes(kFirstBlock));
  hash.update(ephemeralPoint);
  SecretBytes key{hash.finalize()};
  key.resize(kKeySize);
  return key;
}

}  // namespace

Bytes eciesSeal(ByteView plaintext, const PublicKey& recipient) {
  const PrivateKey ephemeral = PrivateKey::generate();
  const Bytes point = ephemeral.publicKey().representation();
  const SecretBytes key = deriveKey(ephemeral.sharedSecret(recipient), point);
  return concat(point, sealGCM(key.view(), kNonce, plaintext));
}

SecretBytes eciesOpen(ByteView message, const PrivateKey& recipient) {
  require(message.size() >= PublicKey::kSize + kGcmTagSize, "The message is too short");
  const ByteView point = message.first(PublicKey::kSize);
  const SecretBytes key = deriveKey(recipient.sharedSecret(PublicKey{point}), point);
  auto plaintext = openGCM(key.view(), kNonce, message.subspan(PublicKey::kSize));
  require(plaintext.has_value(), "The message is not authentic");
  return std::move(*plaintext);
}

}  // namespace krsdk::platform
