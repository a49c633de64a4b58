#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <krsdk/secret_bytes.h>

struct ec_group_st;

namespace krsdk::csp::algorithms {

/// An elliptic curve with its subgroup of prime order q, for any thread.
///
/// Scalars are little-endian. A point is x and then y in short Weierstrass form, each little-endian in `size()` bytes.
/// An operation gives nothing if an argument is not on the curve or its result is the point at infinity.
class Curve {
 public:
  /// A curve of GOST R 34.10, or P-192, P-224, P-256 or P-384, by dotted OID; null for any other. It lives as long as
  /// the process, and OIDs that name the same curve give the same object.
  static const Curve* find(std::string_view oid);

  /// The bytes of one coordinate, and of one scalar.
  std::size_t size() const { return order_.size(); }
  /// q.
  ByteView order() const { return order_; }
  unsigned cofactor() const { return cofactor_; }

  bool contains(ByteView point) const;
  /// Whether the point is on the curve and of order q.
  bool is_public_key(ByteView point) const;

  /// `scalar` times the generator: the public key of a private one.
  std::optional<Bytes> multiply_base(ByteView scalar) const;
  /// The scalar is not reduced modulo q, so that a cofactor can be cleared.
  std::optional<SecretBytes> multiply(ByteView point, ByteView scalar) const;
  std::optional<Bytes> add(ByteView a, ByteView b) const;
  std::optional<Bytes> subtract(ByteView a, ByteView b) const;
  /// The point with this x whose y is odd or even.
  std::optional<Bytes> decompress(ByteView x, bool y_is_odd) const;

  const ec_group_st* group() const { return group_; }

 private:
  explicit Curve(const ec_group_st* group);

  const ec_group_st* group_;
  Bytes order_;
  unsigned cofactor_;
};

}  // namespace krsdk::csp::algorithms
