#pragma once

#include <memory>
#include <optional>

#include <krsdk/secret_bytes.h>

// What libcrypto offers beyond a block. AES, DES and RC2 in the common modes go through `BlockCipher`.

struct evp_cipher_ctx_st;

namespace krsdk::csp::algorithms {

inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

/// The ciphertext and then the tag. The nonce is not empty.
Bytes aes_gcm_seal(ByteView key, ByteView nonce, ByteView associated_data, ByteView plaintext);
std::optional<SecretBytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView associated_data, ByteView sealed);

enum class AesWrap {
  Plain,   ///< RFC 3394: a secret of 16 bytes or more, in multiples of 8.
  Padded,  ///< RFC 5649: any secret that is not empty.
};

Bytes aes_wrap(AesWrap wrap, ByteView kek, ByteView secret);
std::optional<SecretBytes> aes_unwrap(AesWrap wrap, ByteView kek, ByteView wrapped);

/// A cipher of libcrypto in mid-message. A copy continues the message on its own.
class CipherContext {
 public:
  CipherContext();
  CipherContext(const CipherContext& other);
  CipherContext& operator=(const CipherContext& other) { return *this = CipherContext{other}; }
  CipherContext(CipherContext&&) noexcept = default;
  CipherContext& operator=(CipherContext&&) noexcept = default;

  evp_cipher_ctx_st* get() const { return context_.get(); }

 private:
  struct Free {
    void operator()(evp_cipher_ctx_st* context) const;
  };

  std::unique_ptr<evp_cipher_ctx_st, Free> context_;
};

/// One message in AES-GCM. A copy continues it on its own.
class AesGcm {
 public:
  AesGcm(ByteView key, ByteView nonce);

  /// Only before the text.
  void add_associated_data(ByteView data);
  void encrypt(MutableByteView data);
  void decrypt(MutableByteView data);
  /// Over everything so far.
  Bytes tag() const;

 private:
  // libcrypto reveals a tag only when it encrypts. So decryption takes its key stream from a second context, and then
  // encrypts the plaintext again.
  CipherContext sealing_;
  CipherContext key_stream_;
};

/// An RC4 key stream. A copy continues it on its own.
class Rc4 {
 public:
  explicit Rc4(ByteView key);

  void apply(MutableByteView data);

 private:
  CipherContext context_;
};

}  // namespace krsdk::csp::algorithms
