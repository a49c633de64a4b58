#include "provider/algorithms/foreign_ciphers.h"

#include <openssl/evp.h>

#include "provider/algorithms/block_cipher.h"
#include "provider/algorithms/engines/foreign.h"
#include "provider/algorithms/openssl.h"

namespace krsdk::csp::algorithms {
namespace {

CipherContext run_gcm(Direction direction, ByteView key, ByteView nonce, ByteView associated_data, ByteView input,
                      std::uint8_t* output) {
  CipherContext context = open_cipher(aes_cipher_name(key, "GCM"), direction, key, nonce);
  require(update_cipher(context, associated_data, nullptr) && update_cipher(context, input, output));
  return context;
}

bool finish(const CipherContext& context) {
  const QuietErrors quiet;
  Block unused;
  int written = 0;
  return EVP_CipherFinal_ex(context.get(), unused.data(), &written) == 1;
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

Bytes aes_gcm_seal(ByteView key, ByteView nonce, ByteView associated_data, ByteView plaintext) {
  Bytes sealed(plaintext.size() + kGcmTagSize);
  const CipherContext context = run_gcm(Direction::Encrypt, key, nonce, associated_data, plaintext, sealed.data());
  require(finish(context));
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kGcmTagSize, &sealed[plaintext.size()]) == 1);
  return sealed;
}

std::optional<SecretBytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView associated_data, ByteView sealed) {
  if (sealed.size() < kGcmTagSize) {
    return std::nullopt;
  }
  SecretBytes plaintext(sealed.size() - kGcmTagSize);
  Bytes tag = toBytes(sealed.last(kGcmTagSize));
  const CipherContext context =
      run_gcm(Direction::Decrypt, key, nonce, associated_data, sealed.first(plaintext.size()), plaintext.data());
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kGcmTagSize, tag.data()) == 1);
  if (!finish(context)) {
    return std::nullopt;
  }
  return plaintext;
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

Rc4::Rc4(const Rc4& other) : context_{required(EVP_CIPHER_CTX_new())} {
  require(EVP_CIPHER_CTX_copy(context_.get(), other.context_.get()) == 1);
}

void Rc4::apply(MutableByteView data) { require(update_cipher(context_, data, data.data()) == data.size()); }

}  // namespace krsdk::csp::algorithms
