#include "provider/algorithms/foreign_ciphers.h"

#include <openssl/evp.h>

#include "platform/base/byte_order.h"
#include "provider/algorithms/block_cipher.h"
#include "provider/algorithms/engines/foreign.h"
#include "provider/algorithms/openssl.h"

namespace krsdk::csp::algorithms {
namespace {

void apply_stream(const CipherContext& context, MutableByteView data) {
  require(update_cipher(context, data, data.data()) == data.size());
}

std::optional<SecretBytes> run_wrap(AesWrap wrap, Direction direction, ByteView kek, ByteView input) {
  const CipherContext context =
      open_cipher(aes_cipher_name(kek, wrap == AesWrap::Padded ? "WRAP-PAD" : "WRAP"), direction, kek);
  SecretBytes output(input.size() + kMaxBlockSize);
  const auto size = update_cipher(context, input, output.data());
  if (!size || *size == 0 || *size > output.size()) {
    return std::nullopt;
  }
  output.resize(*size);
  return output;
}

}  // namespace

AesGcm::AesGcm(ByteView key, ByteView nonce)
    : sealing_{open_cipher(aes_cipher_name(key, "GCM"), Direction::Encrypt, key, nonce)}, key_stream_{sealing_} {}

void AesGcm::add_associated_data(ByteView data) { require(update_cipher(sealing_, data, nullptr).has_value()); }

void AesGcm::encrypt(MutableByteView data) { apply_stream(sealing_, data); }

void AesGcm::decrypt(MutableByteView data) {
  apply_stream(key_stream_, data);
  SecretBytes plaintext{ByteView{data}};
  encrypt(plaintext.mutableView());
}

Bytes AesGcm::tag() const {
  const InLibcrypto in_libcrypto;
  const CipherContext closing = sealing_;
  Bytes tag(kGcmTagSize);
  int written = 0;
  require(EVP_CipherFinal_ex(closing.get(), tag.data(), &written) == 1);
  require(EVP_CIPHER_CTX_ctrl(closing.get(), EVP_CTRL_AEAD_GET_TAG, kGcmTagSize, tag.data()) == 1);
  return tag;
}

Bytes aes_gcm_seal(ByteView key, ByteView nonce, ByteView associated_data, ByteView plaintext) {
  AesGcm message{key, nonce};
  message.add_associated_data(associated_data);
  SecretBytes text{plaintext};
  message.encrypt(text.mutableView());
  return concat(text.view(), message.tag());
}

std::optional<SecretBytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView associated_data, ByteView sealed) {
  if (sealed.size() < kGcmTagSize) {
    return std::nullopt;
  }
  AesGcm message{key, nonce};
  message.add_associated_data(associated_data);
  SecretBytes text{sealed.first(sealed.size() - kGcmTagSize)};
  message.decrypt(text.mutableView());
  if (!constantTimeEqual(message.tag(), sealed.last(kGcmTagSize))) {
    return std::nullopt;
  }
  return text;
}

Bytes aes_wrap(AesWrap wrap, ByteView kek, ByteView secret) {
  const auto wrapped = run_wrap(wrap, Direction::Encrypt, kek, secret);
  require(wrapped.has_value());
  return toBytes(wrapped->view());
}

std::optional<SecretBytes> aes_unwrap(AesWrap wrap, ByteView kek, ByteView wrapped) {
  return run_wrap(wrap, Direction::Decrypt, kek, wrapped);
}

Rc4::Rc4(ByteView key) : context_{open_cipher("RC4", Direction::Encrypt, key)} {}

void Rc4::apply(MutableByteView data) { apply_stream(context_, data); }

}  // namespace krsdk::csp::algorithms
