#include "provider/algorithms/signature.h"

#include <algorithm>

#include "platform/base/byte_order.h"
#include "provider/algorithms/modular.h"
#include "provider/algorithms/openssl.h"

namespace krsdk::csp::algorithms {
namespace {

constexpr std::array<std::uint8_t, 1> kOne{1};

struct Signature {
  ByteView r;
  ByteView s;
};

/// Nothing unless both numbers lie in 1..q-1.
std::optional<Signature> split(const Curve& curve, ByteView signature) {
  if (signature.size() != 2 * curve.size()) {
    return std::nullopt;
  }
  const Signature parts{signature.first(curve.size()), signature.last(curve.size())};
  const auto in_range = [&](ByteView number) { return !is_zero(number) && is_less(number, curve.order()); };
  return in_range(parts.r) && in_range(parts.s) ? std::optional{parts} : std::nullopt;
}

std::optional<Bytes> join(const SecretBytes& r, const SecretBytes& s) {
  if (is_zero(r.view()) || is_zero(s.view())) {
    return std::nullopt;
  }
  return concat(r.view(), s.view());
}

/// The x of nonce * G modulo q; zero if there is none.
SecretBytes commitment(const Curve& curve, ByteView nonce) {
  const auto point = curve.multiply_base(nonce);
  return reduce_mod(point ? ByteView{*point}.first(curve.size()) : ByteView{}, curve.order());
}

/// Whether the x of u * G + v * `public_key` is `r` modulo q.
bool opens_commitment(const Curve& curve, ByteView public_key, const SecretBytes& u, const SecretBytes& v, ByteView r) {
  const InLibcrypto in_libcrypto;
  const EC_GROUP* group = curve.group();
  const Point key = make_point(*group, public_key);
  if (!key) {
    return false;
  }
  const Point sum{required(EC_POINT_new(group))};
  require(EC_POINT_mul(group, sum.get(), make_number(u.view()).get(), key.get(), make_number(v.view()).get(),
                       nullptr) == 1);
  if (EC_POINT_is_at_infinity(group, sum.get()) == 1) {
    return false;
  }
  const Number x = make_number();
  require(EC_POINT_get_affine_coordinates(group, sum.get(), x.get(), nullptr, nullptr) == 1);
  return constantTimeEqual(reduce_mod(little_endian(*x, curve.size()).view(), curve.order()).view(), r);
}

SecretBytes gost_digest_number(const Curve& curve, ByteView digest) {
  SecretBytes e = reduce_mod(digest, curve.order());
  return is_zero(e.view()) ? SecretBytes{kOne} : e;
}

/// The orders of the ECDSA curves fill whole bytes.
ByteView ecdsa_digest_number(const Curve& curve, ByteView digest) {
  return digest.last(std::min(digest.size(), curve.size()));
}

}  // namespace

std::optional<Bytes> gost_sign(const Curve& curve, ByteView private_key, ByteView digest, ByteView nonce) {
  const ByteView q = curve.order();
  const SecretBytes r = commitment(curve, nonce);
  const SecretBytes e = gost_digest_number(curve, digest);
  return join(r, add_mod(multiply_mod(r.view(), private_key, q).view(), multiply_mod(nonce, e.view(), q).view(), q));
}

bool gost_verify(const Curve& curve, ByteView public_key, ByteView digest, ByteView signature) {
  const ByteView q = curve.order();
  const auto parts = split(curve, signature);
  const auto v = invert_mod(gost_digest_number(curve, digest).view(), q);
  return parts && v &&
         opens_commitment(curve, public_key, multiply_mod(parts->s, v->view(), q),
                          multiply_mod(subtract_mod(q, parts->r, q).view(), v->view(), q), parts->r);
}

std::optional<Bytes> ecdsa_sign(const Curve& curve, ByteView private_key, ByteView digest, ByteView nonce) {
  const ByteView q = curve.order();
  const auto inverse = invert_mod(nonce, q);
  if (!inverse) {
    return std::nullopt;
  }
  const SecretBytes r = commitment(curve, nonce);
  const SecretBytes sum = add_mod(multiply_mod(r.view(), private_key, q).view(), ecdsa_digest_number(curve, digest), q);
  return join(r, multiply_mod(inverse->view(), sum.view(), q));
}

bool ecdsa_verify(const Curve& curve, ByteView public_key, ByteView digest, ByteView signature) {
  const ByteView q = curve.order();
  const auto parts = split(curve, signature);
  const auto w = parts ? invert_mod(parts->s, q) : std::nullopt;
  return w && opens_commitment(curve, public_key, multiply_mod(ecdsa_digest_number(curve, digest), w->view(), q),
                               multiply_mod(parts->r, w->view(), q), parts->r);
}

std::optional<SecretBytes> vko_point(const Curve& curve, ByteView private_key, ByteView peer_key, ByteView ukm) {
  if (!curve.is_public_key(peer_key)) {
    return std::nullopt;
  }
  const ByteView q = curve.order();
  const SecretBytes factor = multiply_mod(is_zero(ukm) ? ByteView{kOne} : ukm, littleEndianBytes(curve.cofactor()), q);
  return curve.multiply(peer_key, multiply_mod(factor.view(), private_key, q).view());
}

std::optional<SecretBytes> vko(const Curve& curve, DigestAlgorithm algorithm, ByteView private_key, ByteView peer_key,
                               ByteView ukm) {
  const auto point = vko_point(curve, private_key, peer_key, ukm);
  return point ? std::optional{digest(algorithm, {point->view()})} : std::nullopt;
}

}  // namespace krsdk::csp::algorithms
