#pragma once

#include <memory>

#include <krsdk/secret_bytes.h>

namespace krsdk::platform {

inline constexpr std::size_t kSha256Size = 32;

Bytes sha256(ByteView data);
Bytes hmacSHA256(ByteView key, ByteView data);

/// Throws `CommonCryptoError` if there are no iterations.
SecretBytes pbkdf2SHA256(ByteView password, ByteView salt, unsigned iterations, std::size_t keyLength);

/// SHA-256 of data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();

  void update(ByteView data);
  /// The digest of everything so far. More may be added afterwards.
  Bytes finalize() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// HMAC-SHA-256 of data that arrives in pieces.
class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);
  ~HmacSha256();

  void update(ByteView data);
  /// The HMAC of everything so far. More may be added afterwards.
  Bytes finalize() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace krsdk::platform
