#include "provider/algorithms/openssl.h"

#include <stdexcept>

#include <openssl/err.h>

namespace krsdk::csp::algorithms {

void throw_library_error() {
  const InLibcrypto in_libcrypto;
  const char* reason = ERR_reason_error_string(ERR_peek_last_error());
  ERR_clear_error();
  throw std::runtime_error{reason != nullptr ? reason : "OpenSSL failed"};
}

QuietErrors::QuietErrors() { ERR_set_mark(); }
QuietErrors::~QuietErrors() { ERR_pop_to_mark(); }

Number make_number(ByteView little_endian) {
  const InLibcrypto in_libcrypto;
  Number number{required(BN_lebin2bn(little_endian.data(), static_cast<int>(little_endian.size()), nullptr))};
  BN_set_flags(number.get(), BN_FLG_CONSTTIME);
  return number;
}

NumberContext make_number_context() {
  const InLibcrypto in_libcrypto;
  return NumberContext{required(BN_CTX_new())};
}

SecretBytes little_endian(const BIGNUM& number, std::size_t size) {
  const InLibcrypto in_libcrypto;
  SecretBytes bytes(size);
  require(BN_bn2lebinpad(&number, bytes.data(), static_cast<int>(size)) >= 0);
  return bytes;
}

Point make_point(const EC_GROUP& group, ByteView coordinates) {
  const InLibcrypto in_libcrypto;
  const BIGNUM* p = EC_GROUP_get0_field(&group);
  const auto size = static_cast<std::size_t>(BN_num_bytes(p));
  if (coordinates.size() != 2 * size) {
    return nullptr;
  }
  const Number x = make_number(coordinates.first(size));
  const Number y = make_number(coordinates.last(size));
  Point point{required(EC_POINT_new(&group))};
  const QuietErrors quiet;
  // OpenSSL refuses a point off the curve, but would reduce an oversized coordinate.
  const bool valid = BN_cmp(x.get(), p) < 0 && BN_cmp(y.get(), p) < 0 &&
                     EC_POINT_set_affine_coordinates(&group, point.get(), x.get(), y.get(), nullptr) == 1;
  return valid ? std::move(point) : nullptr;
}

}  // namespace krsdk::csp::algorithms
