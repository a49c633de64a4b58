#pragma once

#include <memory>

#include <krsdk/secret_bytes.h>

struct evp_pkey_st;

// Keys on the curve P-256. They are immutable, cheap to copy and safe to share between threads. Whatever fails here
// throws `std::runtime_error` with the reason.

namespace krsdk::platform {

class PublicKey {
 public:
  static constexpr std::size_t kSize = 65;

  /// From an uncompressed point, which must lie on the curve.
  explicit PublicKey(ByteView representation);

  /// 04, X, Y.
  Bytes representation() const;

 private:
  friend class PrivateKey;

  std::shared_ptr<evp_pkey_st> key_;
};

class PrivateKey {
 public:
  static constexpr std::size_t kSize = 97;

  static PrivateKey generate();
  /// From the form that `representation` gives. The point must belong to the scalar.
  explicit PrivateKey(ByteView representation);

  /// 04, X, Y, d.
  SecretBytes representation() const;
  PublicKey publicKey() const;

  /// The ECDSA signature of a SHA-256 digest, as a DER SEQUENCE of r and s.
  Bytes signDigest(ByteView digest) const;
  /// The X coordinate of the Diffie-Hellman point.
  SecretBytes sharedSecret(const PublicKey& peer) const;

 private:
  explicit PrivateKey(std::shared_ptr<evp_pkey_st> key) : key_{std::move(key)} {}

  std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace krsdk::platform
