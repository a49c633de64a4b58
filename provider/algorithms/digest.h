#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include <krsdk/secret_bytes.h>

// The algorithm layer answers input that is not authentic or not well formed with `false` or nothing. It throws only
// when a caller breaks a contract (`std::invalid_argument`) or a library fails (`std::runtime_error`).

struct gcry_md_handle;

namespace krsdk::csp::algorithms {

enum class DigestAlgorithm {
  Gost94,         ///< GOST R 34.11-94 under the S-box 1.2.643.2.2.30.1.
  Gost94TestSet,  ///< The same under 1.2.643.2.2.30.0.
  Streebog256,
  Streebog512,
  Sha1,
  Sha224,
  Sha256,
  Sha384,
  Sha512,
};

/// A message that is given as its consecutive pieces.
using Pieces = std::initializer_list<ByteView>;

std::size_t digest_size(DigestAlgorithm algorithm);

/// A running hash or HMAC. A copy continues the same message on its own.
class Digest {
 public:
  explicit Digest(DigestAlgorithm algorithm);
  /// An HMAC (RFC 2104) under a key of any length.
  Digest(DigestAlgorithm algorithm, ByteView hmac_key);
  Digest(const Digest& other);
  Digest& operator=(const Digest& other) { return *this = Digest{other}; }
  Digest(Digest&&) noexcept = default;
  Digest& operator=(Digest&&) noexcept = default;

  DigestAlgorithm algorithm() const { return algorithm_; }
  std::size_t size() const { return digest_size(algorithm_); }

  void update(ByteView data);
  /// The value of the message, after which the next message begins. An HMAC keeps its key.
  SecretBytes finish();

 private:
  struct Close {
    void operator()(gcry_md_handle* handle) const;
  };

  DigestAlgorithm algorithm_;
  std::unique_ptr<gcry_md_handle, Close> handle_;
};

SecretBytes digest(DigestAlgorithm algorithm, Pieces message);
SecretBytes hmac(DigestAlgorithm algorithm, ByteView key, Pieces message);

/// The reflected CRC-32 of ISO 3309.
std::uint32_t crc32(ByteView data);

}  // namespace krsdk::csp::algorithms
