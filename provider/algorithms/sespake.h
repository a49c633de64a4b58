#pragma once

#include <optional>

#include "provider/algorithms/curve.h"

// SESPAKE (RFC 8133), on the side that knows the password. Points and scalars are as `Curve` has them.

namespace krsdk::csp::algorithms {

/// What both sides know before they start.
struct SespakeSetup {
  const Curve& curve;
  std::uint8_t point_index;  ///< `ind`, counted from 1.
  ByteView salt;
};

/// Q_ind, a point whose logarithm nobody knows (section 5).
Bytes sespake_point(const Curve& curve, std::uint8_t index);

/// Q_PW, which the other side keeps in place of the password. Nothing if it happens to be the point at infinity.
std::optional<SecretBytes> sespake_password_point(const SespakeSetup& setup, ByteView password);

/// One run of the protocol. Both sides have the identifier of four zero bytes.
class SespakeClient {
 public:
  /// `secret` is alpha: uniform below q, and never used again. Nothing if it or the password gives no point.
  static std::optional<SespakeClient> start(const SespakeSetup& setup, ByteView password, SecretBytes secret);

  /// u_1.
  ByteView first_message() const { return own_point_; }
  /// MAC_A, in answer to u_2. Nothing if that is not on the curve.
  std::optional<Bytes> confirm(ByteView peer_point);
  /// The agreed key, if MAC_B proves that the peer knows the password's point.
  std::optional<SecretBytes> finish(ByteView peer_mac) const;

 private:
  SespakeClient(const SespakeSetup& setup, SecretBytes password_point, SecretBytes secret, Bytes own_point);
  SecretBytes mac(std::uint8_t sender) const;

  const Curve* curve_;
  SecretBytes password_point_;
  SecretBytes secret_;
  Bytes own_point_;
  Bytes transcript_;
  SecretBytes key_;
  bool peer_is_sound_ = false;
};

}  // namespace krsdk::csp::algorithms
