#include "provider/algorithms/curve.h"

#include <algorithm>
#include <map>

#include <openssl/objects.h>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "provider/algorithms/curve_parameters.h"
#include "provider/algorithms/openssl.h"

namespace krsdk::csp::algorithms {
namespace {

using Group = LibcryptoOwned<EC_GROUP, EC_GROUP_free>;

Number from_hex(const char* digits) {
  const InLibcrypto in_libcrypto;
  BIGNUM* number = nullptr;
  require(BN_hex2bn(&number, digits) > 0);
  return Number{number};
}

Group make_group(const CurveParameters& curve) {
  const InLibcrypto in_libcrypto;
  Group group{required(
      EC_GROUP_new_curve_GFp(from_hex(curve.p).get(), from_hex(curve.a).get(), from_hex(curve.b).get(), nullptr))};
  const Point generator{required(EC_POINT_new(group.get()))};
  const Number cofactor{required(BN_new())};
  require(BN_set_word(cofactor.get(), curve.cofactor) == 1);
  require(EC_POINT_set_affine_coordinates(group.get(), generator.get(), from_hex(curve.x).get(),
                                          from_hex(curve.y).get(), nullptr) == 1);
  require(EC_GROUP_set_generator(group.get(), generator.get(), from_hex(curve.q).get(), cofactor.get()) == 1);
  return group;
}

Group make_named_group(std::string_view oid) {
  const InLibcrypto in_libcrypto;
  return Group{required(EC_GROUP_new_by_curve_name(OBJ_txt2nid(std::string{oid}.c_str())))};
}

const CurveParameters* find_gost_curve(std::string_view oid) {
  for (const CurveParameters& curve : kGostCurves) {
    if (!oid.empty() && std::find(curve.oids.begin(), curve.oids.end(), oid) != curve.oids.end()) {
      return &curve;
    }
  }
  return nullptr;
}

Point new_point(const Curve& curve) {
  const InLibcrypto in_libcrypto;
  return Point{required(EC_POINT_new(curve.group()))};
}

std::optional<SecretBytes> coordinates_of(const Curve& curve, const Point& point) {
  const InLibcrypto in_libcrypto;
  if (EC_POINT_is_at_infinity(curve.group(), point.get()) == 1) {
    return std::nullopt;
  }
  const Number x = make_number();
  const Number y = make_number();
  require(EC_POINT_get_affine_coordinates(curve.group(), point.get(), x.get(), y.get(), nullptr) == 1);
  SecretBytes coordinates = little_endian(*x, curve.size());
  coordinates.append(little_endian(*y, curve.size()).view());
  return coordinates;
}

std::optional<Bytes> public_coordinates_of(const Curve& curve, const Point& point) {
  const auto coordinates = coordinates_of(curve, point);
  return coordinates ? std::optional{toBytes(coordinates->view())} : std::nullopt;
}

std::optional<Bytes> sum_of(const Curve& curve, const Point& a, const Point& b) {
  const InLibcrypto in_libcrypto;
  if (!a || !b) {
    return std::nullopt;
  }
  const Point sum = new_point(curve);
  require(EC_POINT_add(curve.group(), sum.get(), a.get(), b.get(), nullptr) == 1);
  return public_coordinates_of(curve, sum);
}

}  // namespace

Curve::Curve(const ec_group_st* group)
    : group_{group},
      order_{toBytes(
          little_endian(*EC_GROUP_get0_order(group), static_cast<std::size_t>(BN_num_bytes(EC_GROUP_get0_field(group))))
              .view())},
      cofactor_{static_cast<unsigned>(BN_get_word(EC_GROUP_get0_cofactor(group)))} {}

const Curve* Curve::find(std::string_view oid) {
  const CurveParameters* gost = find_gost_curve(oid);
  const auto* nist = std::find(std::begin(kNistCurves), std::end(kNistCurves), oid);
  if (gost == nullptr && nist == std::end(kNistCurves)) {
    return nullptr;
  }

  // A curve is set up when it is first asked for: most processes use one.
  static Immortal<ForkSafeMutex> mutex;  // The tester thread may be here when a host forks.
  static Immortal<std::map<std::string_view, Curve>> curves;
  const std::string_view name = gost != nullptr ? gost->oids.front() : *nist;
  const std::lock_guard lock{*mutex};
  auto found = curves->find(name);
  if (found == curves->end()) {
    const InLibcrypto in_libcrypto;
    Group group = gost != nullptr ? make_group(*gost) : make_named_group(name);
    found = curves->emplace(name, Curve{group.release()}).first;
  }
  return &found->second;
}

bool Curve::contains(ByteView point) const { return make_point(*group_, point) != nullptr; }

bool Curve::is_public_key(ByteView point) const {
  return contains(point) && (cofactor_ == 1 || !multiply(point, order_));
}

std::optional<Bytes> Curve::multiply_base(ByteView scalar) const {
  const InLibcrypto in_libcrypto;
  const Point product = new_point(*this);
  require(EC_POINT_mul(group_, product.get(), make_number(scalar).get(), nullptr, nullptr, nullptr) == 1);
  return public_coordinates_of(*this, product);
}

std::optional<SecretBytes> Curve::multiply(ByteView point, ByteView scalar) const {
  const InLibcrypto in_libcrypto;
  const Point factor = make_point(*group_, point);
  if (!factor) {
    return std::nullopt;
  }
  const Point product = new_point(*this);
  require(EC_POINT_mul(group_, product.get(), nullptr, factor.get(), make_number(scalar).get(), nullptr) == 1);
  return coordinates_of(*this, product);
}

std::optional<Bytes> Curve::add(ByteView a, ByteView b) const {
  return sum_of(*this, make_point(*group_, a), make_point(*group_, b));
}

std::optional<Bytes> Curve::subtract(ByteView a, ByteView b) const {
  const InLibcrypto in_libcrypto;
  const Point negated = make_point(*group_, b);
  require(!negated || EC_POINT_invert(group_, negated.get(), nullptr) == 1);
  return sum_of(*this, make_point(*group_, a), negated);
}

std::optional<Bytes> Curve::decompress(ByteView x, bool y_is_odd) const {
  const InLibcrypto in_libcrypto;
  const Number abscissa = make_number(x);
  const Point point = new_point(*this);
  const QuietErrors quiet;
  if (BN_cmp(abscissa.get(), EC_GROUP_get0_field(group_)) >= 0 ||
      EC_POINT_set_compressed_coordinates(group_, point.get(), abscissa.get(), y_is_odd ? 1 : 0, nullptr) != 1) {
    return std::nullopt;
  }
  return public_coordinates_of(*this, point);
}

}  // namespace krsdk::csp::algorithms
