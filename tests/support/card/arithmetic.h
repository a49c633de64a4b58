#pragma once

#include <utility>

#include <krsdk/bytes.h>
#include <krsdk/csp/reader_keys.h>

// What the simulated card computes. It is all libgcrypt's, so that a mistake in the provider cannot cancel out here.
// Numbers have their most significant byte first; a point is x and then y.

namespace krsdk::test::card {

/// One of `kCurves`. Its operations throw where libgcrypt refuses.
struct Group {
  csp::CarrierCurve id;
  const char* name;
  std::size_t size;

  bool isGost() const { return id < csp::CarrierCurve::Prime192v1; }

  Bytes randomScalar() const;
  Bytes divide(ByteView value, ByteView divisor) const;
  Bytes publicKey(ByteView scalar) const;
  Bytes add(ByteView a, ByteView b) const;
  /// The point times the cofactor and both numbers.
  Bytes agree(ByteView point, ByteView scalar, ByteView factor) const;
  /// r and s.
  std::pair<Bytes, Bytes> sign(ByteView key, ByteView hash) const;
};

inline constexpr std::array kCurves{
    Group{csp::CarrierCurve::Gost256A, "GOST2012-256-A", 32},
    Group{csp::CarrierCurve::Gost512A, "GOST2012-512-tc26-A", 64},
    Group{csp::CarrierCurve::Prime256v1, "NIST P-256", 32},
};

const Group& groupOf(csp::CarrierCurve curve);

/// Between the two byte orders of a point.
Bytes flipped(ByteView point);

struct RsaKey {
  static constexpr std::uint32_t kExponent = 65537;

  static RsaKey generate(std::size_t size);
  Bytes exponentiate(ByteView number) const;

  Bytes modulus;
  Bytes privateExponent;
};

/// `algorithm` is the ALG_ID of Streebog or of SHA-256.
Bytes digestOf(std::uint32_t algorithm, ByteView data);
Bytes hmacStreebog256(ByteView key, ByteView data);

Bytes magmaCtr(ByteView key, ByteView iv, ByteView data);
Bytes magmaMac(ByteView key, ByteView data);

}  // namespace krsdk::test::card
