#include "platform/crypto/aes.h"

#include <array>
#include <utility>

#include <fmt/core.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <krsdk/crypto_errors.h>

#include "platform/base/byte_order.h"
#include "platform/base/in_libcrypto.h"

namespace krsdk::platform {
namespace {

void check(bool succeeded, std::int32_t status = CommonCryptoError::kParameterError) {
  if (!succeeded) {
    const InLibcrypto inLibcrypto;
    ERR_clear_error();
    throw CommonCryptoError{status};
  }
}

/// One message through one mode, inside libcrypto.
class Cipher {
 public:
  Cipher(std::string_view mode, CipherDirection direction, ByteView key, ByteView iv) {
    const std::string name = fmt::format("AES-{}-{}", 8 * key.size(), mode);
    const LibcryptoOwned<EVP_CIPHER, EVP_CIPHER_free> cipher{EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr)};
    std::size_t ivSize = iv.size();
    const std::array parameters{OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &ivSize),
                                OSSL_PARAM_construct_end()};
    const int encrypts = direction == CipherDirection::Encrypt;
    // The size of a GCM nonce has to be known before the nonce is set.
    check(cipher && context_ && EVP_CipherInit_ex2(get(), cipher.get(), nullptr, nullptr, encrypts, parameters.data()));
    check(std::cmp_equal(EVP_CIPHER_CTX_get_iv_length(get()), iv.size()));
    check(EVP_CipherInit_ex2(get(), nullptr, key.data(), iv.data(), encrypts, nullptr));
  }

  EVP_CIPHER_CTX* get() const { return context_.get(); }

  void authenticate(ByteView data) const { update(nullptr, data); }

  /// Nothing if the padding or the tag is wrong.
  std::optional<SecretBytes> transform(ByteView data) const {
    SecretBytes output{data.size() + kAesBlockSize};
    const int head = update(output.data(), data);
    int tail = 0;
    if (!EVP_CipherFinal_ex(get(), output.data() + head, &tail)) {
      ERR_clear_error();
      return std::nullopt;
    }
    output.resize(head + tail);
    return output;
  }

 private:
  int update(std::uint8_t* output, ByteView data) const {
    int size = 0;
    check(std::in_range<int>(data.size() + kAesBlockSize) &&
          (data.empty() || EVP_CipherUpdate(get(), output, &size, data.data(), static_cast<int>(data.size()))));
    return size;
  }

  LibcryptoOwned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context_{EVP_CIPHER_CTX_new()};
};

void checkAlignment(ByteView data) { check(data.size() % kAesBlockSize == 0, CommonCryptoError::kAlignmentError); }

SecretBytes transformOrThrow(const Cipher& cipher, ByteView data) {
  auto output = cipher.transform(data);
  check(output.has_value(), CommonCryptoError::kDecodeError);
  return std::move(*output);
}

}  // namespace

SecretBytes aesECB(CipherDirection direction, ByteView key, ByteView data) {
  const InLibcrypto inLibcrypto;
  const Cipher cipher{"ECB", direction, key, {}};
  checkAlignment(data);
  check(EVP_CIPHER_CTX_set_padding(cipher.get(), false));
  return transformOrThrow(cipher, data);
}

SecretBytes aesCBC(CipherDirection direction, ByteView key, ByteView iv, ByteView data) {
  const InLibcrypto inLibcrypto;
  const Cipher cipher{"CBC", direction, key, iv};
  if (direction == CipherDirection::Decrypt) {
    checkAlignment(data);
  }
  return transformOrThrow(cipher, data);
}

Bytes sealGCM(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData) {
  const InLibcrypto inLibcrypto;
  const Cipher cipher{"GCM", CipherDirection::Encrypt, key, nonce};
  cipher.authenticate(associatedData);
  const SecretBytes ciphertext = transformOrThrow(cipher, plaintext);
  std::array<std::uint8_t, kGcmTagSize> tag{};
  check(EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_AEAD_GET_TAG, tag.size(), tag.data()) > 0);
  return concat(ciphertext.view(), tag);
}

std::optional<SecretBytes> openGCM(ByteView key, ByteView nonce, ByteView sealed, ByteView associatedData) {
  if (sealed.size() < kGcmTagSize) {
    return std::nullopt;
  }
  const InLibcrypto inLibcrypto;
  const Cipher cipher{"GCM", CipherDirection::Decrypt, key, nonce};
  Bytes tag = toBytes(sealed.last(kGcmTagSize));
  check(EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_AEAD_SET_TAG, kGcmTagSize, tag.data()) > 0);
  cipher.authenticate(associatedData);
  return cipher.transform(sealed.first(sealed.size() - kGcmTagSize));
}

}  // namespace krsdk::platform
