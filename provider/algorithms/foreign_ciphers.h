#pragma once

#include <memory>
#include <optional>

#include <krsdk/secret_bytes.h>

// What libcrypto offers beyond a block. AES, DES and RC2 in the common modes go through `BlockCipher`.

struct evp_cipher_ctx_st;

namespace krsdk::csp::algorithms {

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

struct FreeCipherContext {
  void operator()(evp_cipher_ctx_st* context) const;
};
using CipherContext = std::unique_ptr<evp_cipher_ctx_st, FreeCipherContext>;

/// An RC4 key stream. A copy continues it on its own.
class Rc4 {
 public:
  explicit Rc4(ByteView key);
  Rc4(const Rc4& other);
  Rc4& operator=(const Rc4& other) { return *this = Rc4{other}; }
  Rc4(Rc4&&) noexcept = default;
  Rc4& operator=(Rc4&&) noexcept = default;

  void apply(MutableByteView data);

 private:
  CipherContext context_;
};

}  // namespace krsdk::csp::algorithms
