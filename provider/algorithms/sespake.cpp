#include "provider/algorithms/sespake.h"

#include <algorithm>
#include <stdexcept>

#include "platform/base/byte_order.h"
#include "provider/algorithms/kdf.h"
#include "provider/algorithms/modular.h"
#include "provider/algorithms/openssl.h"

namespace krsdk::csp::algorithms {
namespace {

constexpr std::uint32_t kPasswordIterations = 2000;
constexpr std::uint8_t kClientTag = 1;
constexpr std::uint8_t kServerTag = 2;
constexpr std::array<std::uint8_t, 4> kIdentifier{};

DigestAlgorithm digest_for(const Curve& curve) {
  const bool is_short = curve.size() <= digest_size(DigestAlgorithm::Streebog256);
  return is_short ? DigestAlgorithm::Streebog256 : DigestAlgorithm::Streebog512;
}

/// Of the two points with this x, the one with the smaller y.
std::optional<Bytes> lower_point(const Curve& curve, ByteView x) {
  const auto even = curve.decompress(x, false);
  const auto odd = curve.decompress(x, true);
  if (!even || !odd) {
    return std::nullopt;
  }
  return is_less(ByteView{*even}.last(curve.size()), ByteView{*odd}.last(curve.size())) ? even : odd;
}

std::optional<SecretBytes> clear_cofactor(const Curve& curve, std::optional<Bytes> point) {
  if (!point) {
    return std::nullopt;
  }
  const SecretBytes secret{*std::move(point)};
  return curve.multiply(secret.view(), littleEndianBytes(curve.cofactor()));
}

}  // namespace

Bytes sespake_point(const Curve& curve, std::uint8_t index) {
  if (index == 0) {
    throw std::invalid_argument{"SESPAKE points are counted from 1"};
  }
  const Bytes generator = curve.multiply_base(Bytes{1}).value();
  const SecretBytes prime = [&] {
    const InLibcrypto in_libcrypto;
    return little_endian(*EC_GROUP_get0_field(curve.group()), curve.size());
  }();
  for (std::uint32_t seed = 0;; ++seed) {
    const SecretBytes number = digest(digest_for(curve), {generator, littleEndianBytes(seed)});
    auto point = lower_point(curve, reduce_mod(number.view(), prime.view()).view());
    if (point && curve.is_public_key(*point) && --index == 0) {
      return *std::move(point);
    }
  }
}

std::optional<SecretBytes> sespake_password_point(const SespakeSetup& setup, ByteView password) {
  const Curve& curve = setup.curve;
  const SecretBytes factor =
      pbkdf2(DigestAlgorithm::Streebog512, password, setup.salt, kPasswordIterations, digest_size(digest_for(curve)));
  return curve.multiply(sespake_point(curve, setup.point_index), reduce_mod(factor.view(), curve.order()).view());
}

SespakeClient::SespakeClient(const SespakeSetup& setup, SecretBytes password_point, SecretBytes secret, Bytes own_point)
    : curve_{&setup.curve},
      password_point_{std::move(password_point)},
      secret_{std::move(secret)},
      own_point_{std::move(own_point)},
      transcript_{concat(Bytes{setup.point_index}, setup.salt, own_point_)} {}

std::optional<SespakeClient> SespakeClient::start(const SespakeSetup& setup, ByteView password, SecretBytes secret) {
  auto password_point = sespake_password_point(setup, password);
  auto ephemeral = setup.curve.multiply_base(secret.view());
  if (!password_point || !ephemeral) {
    return std::nullopt;
  }
  auto own_point = setup.curve.subtract(SecretBytes{*std::move(ephemeral)}.view(), password_point->view());
  if (!own_point) {
    return std::nullopt;
  }
  return SespakeClient{setup, *std::move(password_point), std::move(secret), *std::move(own_point)};
}

std::optional<Bytes> SespakeClient::confirm(ByteView peer_point) {
  if (!curve_->contains(peer_point)) {
    return std::nullopt;
  }
  auto base = clear_cofactor(*curve_, curve_->subtract(peer_point, password_point_.view()));
  peer_is_sound_ = base.has_value();
  if (!peer_is_sound_) {
    // Stopping here would tell the peer that it has guessed the password's point.
    base = clear_cofactor(*curve_, curve_->multiply_base(secret_.view()));
  }
  key_ = digest(DigestAlgorithm::Streebog256, {curve_->multiply(base.value().view(), secret_.view()).value().view()});
  append(transcript_, peer_point);
  return toBytes(mac(kClientTag).view());
}

std::optional<SecretBytes> SespakeClient::finish(ByteView peer_mac) const {
  const bool proved = constantTimeEqual(mac(kServerTag).view(), peer_mac);
  return proved && peer_is_sound_ ? std::optional{key_} : std::nullopt;
}

SecretBytes SespakeClient::mac(std::uint8_t sender) const {
  return hmac(DigestAlgorithm::Streebog256, key_.view(), {std::array{sender}, kIdentifier, transcript_});
}

}  // namespace krsdk::csp::algorithms
